// ZStMappedFile: mapped bytes, and the errno codes of files that cannot be mapped.
#include <QenBase/QenException.h>
#include <QenBase/ZStMappedFile.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

TEST(ZStMappedFile, MapsAWholeFile) {
    qensub_test::TemporaryFolder folder;
    std::string content = "line one\n";
    content += std::string("\0binary\xff", 8);
    writeFile(folder.file("data"), content);
    ZStMappedFile mapped(folder.file("data").c_str(), false);
    EXPECT_EQ(mapped.GetErrorCode(), 0);
    ASSERT_EQ(mapped.GetLength(), content.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.GetBytes()), mapped.GetLength()), content);
}

TEST(ZStMappedFile, EmptyFileHasLengthZeroAndNoError) {
    qensub_test::TemporaryFolder folder;
    writeFile(folder.file("empty"), "");
    ZStMappedFile mapped(folder.file("empty").c_str(), false);
    EXPECT_EQ(mapped.GetErrorCode(), 0);
    EXPECT_EQ(mapped.GetLength(), 0u);
    EXPECT_NE(mapped.GetBytes(), nullptr);
}

TEST(ZStMappedFile, UnmappableFilesGiveErrnoCodes) {
    qensub_test::TemporaryFolder folder;
    ASSERT_EQ(mkfifo(folder.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        int expected;
    };
    const Case cases[] = {
        {folder.file("missing"), ENOENT},
        {folder.file("missing/below"), ENOENT},
        {folder.path(), EISDIR},
        {folder.file("fifo"), EINVAL},
    };
    for (const Case& c : cases) {
        ZStMappedFile mapped(c.path.c_str(), false);
        EXPECT_EQ(mapped.GetErrorCode(), c.expected) << c.path;
        EXPECT_EQ(mapped.GetBytes(), nullptr) << c.path;
        EXPECT_EQ(mapped.GetLength(), 0u) << c.path;
    }
    ZStMappedFile nullPath(nullptr, false);
    EXPECT_EQ(nullPath.GetErrorCode(), EINVAL);
}

TEST(ZStMappedFile, ThrowFlagTurnsTheErrorIntoAnException) {
    qensub_test::TemporaryFolder folder;
    try {
        ZStMappedFile mapped(folder.file("missing").c_str(), true);
        FAIL() << "no exception";
    } catch (const QenException::StdErrException& error) {
        EXPECT_EQ(error.code(), std::error_code(ENOENT, std::system_category()));
        EXPECT_EQ(error.text(), "ZStMappedFile");
    }
}

} // namespace
