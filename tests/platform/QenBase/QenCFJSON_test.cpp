// JSON object files as CF dictionaries: the value mapping, the limits on size and depth, and the
// rules of trusted files.
#include "CFTestSupport.h"
#include "TestSupport.h"

#include <QenBase/QenCFJSON.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qensub_test::Held;
using qensub_test::text;

Held<CFDictionaryRef> parse(const std::string& json) {
    return Held<CFDictionaryRef>(QenCFDictionaryCreateWithJSONBytes(
        nullptr, reinterpret_cast<const UInt8*>(json.data()), json.size(), nullptr));
}

// Reads a file and checks on every call that exactly one of result and error is set. The optional
// errorCode receives the error's code, or 0 on success.
Held<CFDictionaryRef> read(const std::string& path, CFOptionFlags options, CFIndex* errorCode = nullptr) {
    Held<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), false));
    CFErrorRef error = nullptr;
    Held<CFDictionaryRef> result(
        QenCFDictionaryCreateWithContentsOfJSONAtURL(nullptr, url.get(), options, &error));
    // Takes over the error before the checks, so it is still held when its code is read.
    Held<CFErrorRef> errorHeld(error);
    EXPECT_EQ(result == nullptr, error != nullptr);
    if (errorCode != nullptr) *errorCode = error != nullptr ? CFErrorGetCode(error) : 0;
    return result;
}

TEST(QenCFJSON, ValuesMapToPropertyListTypes) {
    Held<CFDictionaryRef> values = parse(
        R"({"s": "t\u00e9xt", "i": -42, "big": 18446744073709551615, "d": 0.5, "t": true, "f": false,
            "n": null, "a": [1, "x", {"k": []}], "o": {"inner": "v"}, "dup": 1, "dup": 2})");
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(text(CFDictionaryGetValue(values.get(), CFSTR("s"))), "t\xc3\xa9xt");
    auto integer = static_cast<CFNumberRef>(CFDictionaryGetValue(values.get(), CFSTR("i")));
    SInt64 whole = 0;
    ASSERT_TRUE(CFNumberGetValue(integer, kCFNumberSInt64Type, &whole));
    EXPECT_EQ(whole, -42);
    EXPECT_FALSE(CFNumberIsFloatType(integer));
    EXPECT_TRUE(
        CFNumberIsFloatType(static_cast<CFNumberRef>(CFDictionaryGetValue(values.get(), CFSTR("big")))));
    double real = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(values.get(), CFSTR("d"))),
                     kCFNumberDoubleType, &real);
    EXPECT_EQ(real, 0.5);
    // Pointer comparison is enough because the booleans and kCFNull are single shared objects. A
    // JSON null keeps its key, whereas an absent key would give NULL.
    EXPECT_EQ(CFDictionaryGetValue(values.get(), CFSTR("t")), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetValue(values.get(), CFSTR("f")), kCFBooleanFalse);
    EXPECT_EQ(CFDictionaryGetValue(values.get(), CFSTR("n")), kCFNull);
    auto array = static_cast<CFArrayRef>(CFDictionaryGetValue(values.get(), CFSTR("a")));
    ASSERT_EQ(CFGetTypeID(array), CFArrayGetTypeID());
    EXPECT_EQ(CFArrayGetCount(array), 3);
    auto object = static_cast<CFDictionaryRef>(CFDictionaryGetValue(values.get(), CFSTR("o")));
    EXPECT_EQ(text(CFDictionaryGetValue(object, CFSTR("inner"))), "v");
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(values.get(), CFSTR("dup"))),
                     kCFNumberSInt64Type, &whole);
    // The last duplicate wins. whole held -42 before this read, so a failed conversion cannot
    // pass.
    EXPECT_EQ(whole, 2);
}

TEST(QenCFJSON, TextThatIsNoObjectWithinTheLimitsGivesNull) {
    const std::string deep(kQenJSONMaxDepth, '[');
    // The outer object counts as a level too: kQenJSONMaxDepth arrays inside it make one level
    // more than the limit, while the allowed text below has kQenJSONMaxDepth - 1 levels.
    const std::string deepest =
        "{\"a\":" + std::string(kQenJSONMaxDepth, '[') + std::string(kQenJSONMaxDepth, ']') + "}";
    const std::string allowed =
        "{\"a\":" + std::string(kQenJSONMaxDepth - 2, '[') + std::string(kQenJSONMaxDepth - 2, ']') + "}";
    // Covers a top level that is no object, cut-off text, trailing text, empty input and the byte
    // 0xff, which never occurs in UTF-8.
    for (const std::string& bad :
         {std::string("[1, 2]"), std::string("\"text\""), std::string("{\"a\": 1"),
          std::string("{\"a\": 1} trailing"), std::string(""), std::string("not json"),
          std::string("{\"a\": \"\xff\"}"), deep, deepest}) {
        SCOPED_TRACE(bad.substr(0, 40));
        EXPECT_EQ(parse(bad), nullptr);
    }
    EXPECT_NE(parse(allowed), nullptr);
}

class QenCFJSONFile : public ::testing::Test {
protected:
    // The temporary stream closes at the end of its statement, so the contents are written before
    // chmod. chmod sets the mode exactly; at creation a umask such as 022 would turn 0664 into
    // 0644.
    std::string write(const std::string& name, const std::string& contents, mode_t mode = 0644) {
        const std::string path = _folder.file(name);
        std::ofstream(path) << contents;
        chmod(path.c_str(), mode);
        return path;
    }
    qensub_test::TemporaryFolder _folder;
};

TEST_F(QenCFJSONFile, TrustedFilesOnlyWhenNoOtherUserCanChangeThem) {
    const std::string good = write("good.json", R"({"mid": "TEST"})");
    const std::string groupWritable = write("group.json", R"({"mid": "TEST"})", 0664);
    // 0646 lets others write but not the group, and 0664 above the reverse, so each permission bit
    // is tested alone.
    const std::string otherWritable = write("other.json", R"({"mid": "TEST"})", 0646);
    // Keeps mode 0644, so after the chown below its owner is the only ground for refusal.
    const std::string foreign = write("foreign.json", R"({"mid": "TEST"})");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0); // the tests run as root
    // The link leads to the accepted file, so ELOOP can only come from the link itself.
    ASSERT_EQ(symlink(good.c_str(), _folder.file("link.json").c_str()), 0);
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo(_folder.file("fifo.json").c_str(), 0600), 0);

    EXPECT_NE(read(good, kQenJSONReadTrustedFileOnly), nullptr);
    const struct {
        std::string path;
        CFIndex error;
    } refused[] = {
        {groupWritable, EPERM},
        {otherWritable, EPERM},
        {foreign, EPERM},
        {_folder.file("link.json"), ELOOP},
        {_folder.file("fifo.json"), EINVAL},
        {_folder.file("missing.json"), ENOENT},
    };
    for (const auto& each : refused) {
        SCOPED_TRACE(each.path);
        CFIndex error = 0;
        EXPECT_EQ(read(each.path, kQenJSONReadTrustedFileOnly, &error), nullptr);
        EXPECT_EQ(error, each.error);
    }
    // Without the option only the kind of file and the size count.
    EXPECT_NE(read(otherWritable, 0), nullptr);
    // Without the option the link is followed to good.json.
    EXPECT_NE(read(_folder.file("link.json"), 0), nullptr);
}

TEST_F(QenCFJSONFile, HugeFilesAreRefusedBeforeReading) {
    // Well-formed JSON, 9 bytes over the limit: 7 before the run of x and 2 after. With mode 0644
    // as well, size is the only ground for refusal.
    std::string huge = "{\"a\": \"" + std::string(kQenJSONMaxFileBytes, 'x') + "\"}";
    CFIndex error = 0;
    EXPECT_EQ(read(write("huge.json", huge), kQenJSONReadTrustedFileOnly, &error), nullptr);
    EXPECT_EQ(error, EFBIG);
    // A sparse file of a terabyte costs nothing to refuse.
    const std::string sparse = _folder.file("sparse.json");
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The cast widens the 1 before the shift, since 1 << 40 would overflow a 32-bit int. The
    // length is set without writing data.
    ASSERT_EQ(ftruncate(fd, off_t(1) << 40), 0);
    close(fd);
    // Passes no options, showing that the size limit does not depend on the trusted-file option.
    EXPECT_EQ(read(sparse, 0, &error), nullptr);
    EXPECT_EQ(error, EFBIG);
}

} // namespace
