// The store's folders and files: shared by one group, never writable by others, whatever the umask.
#include "DomainFixture.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qss_test {
namespace {

mode_t modeOf(const std::string& path) {
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
    return info.st_mode & 07777;
}

gid_t groupOf(const std::string& path) {
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
    return info.st_gid;
}

// Sets the umask for its lifetime.
class Umask {
public:
    explicit Umask(mode_t mask) : _previous(umask(mask)) {}
    ~Umask() { umask(_previous); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t _previous;
};

class StoreFilesTest : public DomainTest {
protected:
    // A domain written once, so that SQLite's write-ahead log and shared-memory files exist too.
    std::shared_ptr<QenSS::QSSDomain> openAndWrite() const {
        std::shared_ptr<QenSS::QSSDomain> domain = open();
        if (domain) {
            EXPECT_EQ(domain->SetCommit("/Enabled", true), code(QenSS::ErrorCode::kSuccess));
        }
        return domain;
    }
};

TEST_F(StoreFilesTest, FoldersAreTheGroupsAndDatabaseFilesAre0660WhateverTheUmask) {
    struct Case {
        mode_t mask;
        mode_t folderMode;
    };
    for (const Case& c : {Case{0, 0770}, Case{022, 0750}, Case{077, 0700}}) {
        SCOPED_TRACE(c.mask);
        QenSS::SetStoreFolder(storeFolder() + "/mask" + std::to_string(c.mask) + "/nested");
        std::shared_ptr<QenSS::QSSDomain> domain;
        {
            Umask mask(c.mask);
            domain = openAndWrite();
        }
        ASSERT_TRUE(domain);
        const std::string folder = QenSS::GetStoreFolder();
        EXPECT_EQ(modeOf(folder), c.folderMode);
        EXPECT_EQ(modeOf(folder.substr(0, folder.rfind('/'))), c.folderMode); // a parent made with it
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(modeOf(domain->GetPath() + suffix), 0660u) << suffix;
    }
}

TEST_F(StoreFilesTest, AnExistingDatabaseFileKeepsItsMode) {
    ASSERT_TRUE(open()); // makes the folder and the file
    ASSERT_EQ(chmod(databasePath().c_str(), 0600), 0);
    ASSERT_TRUE(openAndWrite());
    EXPECT_EQ(modeOf(databasePath()), 0600u);
}

// In a set-group-ID folder of another group, as the packages make it, what the store creates takes
// that group, so that the processes of the group can open what a process of another user made.
TEST_F(StoreFilesTest, ASetGroupIDFolderGivesItsGroupToWhatTheStoreMakes) {
    const std::string shared = storeFolder() + "/shared";
    ASSERT_EQ(mkdir(storeFolder().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0770), 0);
    const gid_t otherGroup = getegid() == 65534 ? 65533 : 65534;
    if (chown(shared.c_str(), static_cast<uid_t>(-1), otherGroup) != 0)
        GTEST_SKIP() << "cannot give a folder another group here: " << std::strerror(errno);
    ASSERT_EQ(chmod(shared.c_str(), 02770), 0);

    QenSS::SetStoreFolder(shared + "/settings");
    std::shared_ptr<QenSS::QSSDomain> domain = openAndWrite();
    ASSERT_TRUE(domain);
    EXPECT_EQ(groupOf(QenSS::GetStoreFolder()), otherGroup);
    EXPECT_NE(modeOf(QenSS::GetStoreFolder()) & S_ISGID, 0u);
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(groupOf(domain->GetPath() + suffix), otherGroup) << suffix;
}

} // namespace
} // namespace qss_test
