// sysctlbyname answered from processor descriptions in the format of /proc/cpuinfo.
#include "TestSupport.h"

#include <sysctl/sysctl_seam.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

namespace {

// The tests write a processor description into a temporary folder, point the sysctl seam at it and
// check what sysctlbyname answers by name. intel() builds the text, describe() stores and installs
// it, and family() reads one value back. The installed path is state shared by the whole process,
// so the destructor sets it back to null, the setting under which the last test asks about the
// real machine. A test must call describe() before it queries, or it reads that machine instead.
class Sysctl : public ::testing::Test {
protected:
    ~Sysctl() override { _sysctl_set_cpuinfo_path(nullptr); }

    void describe(const std::string& contents) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is installed. Opening also truncates, so a loop can describe
        // one processor after another.
        std::ofstream(_folder.file("cpuinfo")) << contents;
        _sysctl_set_cpuinfo_path(_folder.file("cpuinfo").c_str());
    }

    qensub_test::TemporaryFolder _folder;
};

std::string intel(int family, int model, const char* vendor = "GenuineIntel") {
    return std::string("processor\t: 0\nvendor_id\t: ") + vendor +
           "\ncpu family\t: " + std::to_string(family) + "\nmodel\t\t: " + std::to_string(model) +
           "\nmodel name\t: Test CPU\nstepping\t: 3\n\n";
}

uint32_t family() {
    // Starts with all bits set, so a call that succeeds without writing cannot pass for the 0
    // expected of unlisted models.
    uint32_t value = 0xFFFFFFFF;
    size_t length = sizeof value;
    EXPECT_EQ(sysctlbyname("hw.cpufamily", &value, &length, nullptr, 0), 0);
    EXPECT_EQ(length, sizeof value);
    return value;
}

TEST_F(Sysctl, FamilyConstantsOfTheIntelModelsInTheTableAndZeroForOthers) {
    // The last three rows each miss on one point: model 158 is not listed, and 42 is listed but
    // not for family 15 or another vendor.
    const struct {
        int family;
        int model;
        const char* vendor;
        uint32_t expected;
    } cases[] = {
        {6, 13, "GenuineIntel", 0xaa33392b}, {6, 14, "GenuineIntel", 0x73d67300},
        {6, 15, "GenuineIntel", 0x426f69ef}, {6, 23, "GenuineIntel", 0x78ea4fbc},
        {6, 26, "GenuineIntel", 0x6b5a4cd2}, {6, 44, "GenuineIntel", 0x573b5eec},
        {6, 42, "GenuineIntel", 0x5490b78c}, {6, 58, "GenuineIntel", 0x1f65e835},
        {6, 158, "GenuineIntel", 0},         {15, 42, "GenuineIntel", 0},
        {6, 42, "AuthenticAMD", 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.vendor) + " " + std::to_string(each.family) + "/" +
                     std::to_string(each.model));
        describe(intel(each.family, each.model, each.vendor));
        EXPECT_EQ(family(), each.expected);
    }
}

TEST_F(Sysctl, SteppingAndBrandStringWithThePlatformsLengthRules) {
    describe(intel(6, 42));
    int32_t stepping = 0;
    size_t length = sizeof stepping;
    ASSERT_EQ(sysctlbyname("machdep.cpu.stepping", &stepping, &length, nullptr, 0), 0);
    EXPECT_EQ(stepping, 3);

    // A null buffer asks for the size, which counts the closing NUL: 9 for the 8 characters of
    // "Test CPU". The same variable then tells the second call how much room there is.
    length = 0;
    ASSERT_EQ(sysctlbyname("machdep.cpu.brand_string", nullptr, &length, nullptr, 0), 0);
    EXPECT_EQ(length, sizeof "Test CPU");
    char brand[sizeof "Test CPU"];
    ASSERT_EQ(sysctlbyname("machdep.cpu.brand_string", brand, &length, nullptr, 0), 0);
    EXPECT_STREQ(brand, "Test CPU");

    // A value is refused when it does not fit: 4 bytes for a 9-byte string, then 2 bytes for a
    // 4-byte integer.
    length = 4;
    errno = 0;
    EXPECT_EQ(sysctlbyname("machdep.cpu.brand_string", brand, &length, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    length = 2;
    EXPECT_EQ(sysctlbyname("hw.cpufamily", &stepping, &length, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
}

TEST_F(Sysctl, RefusalsCarryTheirErrno) {
    describe("processor\t: 0\nCPU implementer\t: 0x41\n\n"); // an ARM machine: no brand, no stepping
    int32_t value = 0;
    size_t length = sizeof value;
    char buffer[8];
    // A non-null newValue makes the call an attempt to write, refused with EPERM even for a name
    // that can be read.
    const struct {
        const char* name;
        void* newValue;
        int error;
    } cases[] = {
        {"machdep.cpu.brand_string", nullptr, ENOENT},
        {"machdep.cpu.stepping", nullptr, ENOENT},
        {"kern.hostname", nullptr, ENOENT},
        {"hw.cpufamily", buffer, EPERM},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        errno = 0;
        length = sizeof value;
        EXPECT_EQ(sysctlbyname(each.name, &value, &length, each.newValue, each.newValue ? 4 : 0), -1);
        EXPECT_EQ(errno, each.error);
    }
    // An unlisted processor still has a family, 0, whereas a description that cannot be opened is
    // an error, as checked below.
    EXPECT_EQ(family(), 0u);
    EXPECT_EQ(sysctlbyname(nullptr, &value, &length, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    _sysctl_set_cpuinfo_path(_folder.file("missing").c_str());
    EXPECT_EQ(sysctlbyname("hw.cpufamily", &value, &length, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Sysctl, TheMachinesOwnProcessorIsDescribed) {
    _sysctl_set_cpuinfo_path(nullptr);
    size_t length = 0;
    // Every Linux machine answers the family; x86 machines also have a brand string.
    EXPECT_EQ(sysctlbyname("hw.cpufamily", nullptr, &length, nullptr, 0), 0);
    EXPECT_EQ(length, 4u);
}

} // namespace
