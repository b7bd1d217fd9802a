// Domains across processes and on damaged files: durability after SIGKILL, concurrent read-modify-write
// transactions, corrupt databases and unusable store folders.
#include "DomainFixture.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using QenSS::ErrorCode;
using qss_test::code;

class DomainProcessTest : public qss_test::DomainTest {
protected:
    // Runs body in a child process; returns its wait status. The child exits with body's result.
    template <typename Body> static pid_t spawn(Body body) {
        const pid_t child = fork();
        if (child == 0) _exit(body());
        return child;
    }
    static int waitFor(pid_t child) {
        int status = 0;
        return waitpid(child, &status, 0) == child ? status : -1;
    }
    // Runs body in n children that start it together: each waits until the parent has forked them all
    // and closes the barrier pipe. Returns their wait statuses.
    template <typename Body> static std::vector<int> spawnTogether(int n, Body body) {
        int barrier[2];
        if (pipe(barrier) != 0) return {};
        std::vector<pid_t> children;
        for (int i = 0; i < n; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                close(barrier[1]);
                char byte;
                while (read(barrier[0], &byte, 1) < 0 && errno == EINTR) {
                }
                _exit(body());
            }
            if (child > 0) children.push_back(child);
        }
        close(barrier[0]);
        close(barrier[1]);
        std::vector<int> statuses;
        for (pid_t child : children)
            statuses.push_back(waitFor(child));
        return statuses;
    }

    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void writeFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Runs Python code with the database path as sys.argv[1] (Python's sqlite3 as an outside writer).
    int python(const std::string& code) const {
        return qensub_test::runCommand("python3 -c '" + code + "' " + databasePath());
    }
};

TEST_F(DomainProcessTest, CommittedValueSurvivesSIGKILLRightAfterTheCommit) {
    const pid_t child = spawn([this] {
        auto domain = open();
        if (domain == nullptr ||
            domain->SetCommit("/SubmissionsCount", uint64_t(1234)) != ErrorCode::kSuccess)
            return 1;
        raise(SIGKILL);
        return 2;
    });
    ASSERT_GT(child, 0);
    const int status = waitFor(child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGKILL);

    uint64_t count = 0;
    ASSERT_EQ(open()->Get("/SubmissionsCount", count), code(ErrorCode::kSuccess));
    EXPECT_EQ(count, 1234u);
}

TEST_F(DomainProcessTest, TwoProcessesIncrementingInTransactionsLoseNoCount) {
    constexpr int kIncrements = 1000;
    auto increment = [this] {
        auto domain = open();
        if (domain == nullptr) return 1;
        for (int i = 0; i < kIncrements; ++i) {
            if (domain->CreateTransaction() != ErrorCode::kSuccess) return 2;
            uint64_t count = 0;
            const std::error_code read = domain->Get("/SubmissionsCount", count);
            if (read != ErrorCode::kSuccess && read != ErrorCode::kNoValue) return 3;
            if (domain->SetCommit("/SubmissionsCount", count + 1) != ErrorCode::kSuccess) return 4;
            if (domain->CommitTransaction() != ErrorCode::kSuccess) return 5;
        }
        return 0;
    };
    open(); // create the database before the race, as a daemon would
    const pid_t first = spawn(increment);
    const pid_t second = spawn(increment);
    const int firstStatus = waitFor(first), secondStatus = waitFor(second);
    ASSERT_TRUE(WIFEXITED(firstStatus) && WIFEXITED(secondStatus));
    EXPECT_EQ(WEXITSTATUS(firstStatus), 0);
    EXPECT_EQ(WEXITSTATUS(secondStatus), 0);

    uint64_t count = 0;
    ASSERT_EQ(open()->Get("/SubmissionsCount", count), code(ErrorCode::kSuccess));
    EXPECT_EQ(count, 2u * kIncrements);
}

// Processes that open a domain nobody has opened yet, all at the same moment, each open it and each
// count once.
TEST_F(DomainProcessTest, ProcessesOpeningAFreshStoreTogetherAllSucceed) {
    constexpr int kProcesses = 4;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::string folder = _folder.path() + "/round" + std::to_string(round);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        QenSS::SetStoreFolder(folder);
        const std::vector<int> statuses = spawnTogether(kProcesses, [] {
            std::shared_ptr<QenSS::QSSDomain> domain;
            if (QenSS::QSSDomain::Create(domain, "submissionSDK", "DataStore-QSSClient", "", false) !=
                ErrorCode::kSuccess)
                return 1;
            if (domain->CreateTransaction() != ErrorCode::kSuccess) return 2;
            uint64_t count = 0;
            const std::error_code read = domain->Get("/SubmissionsCount", count);
            if (read != ErrorCode::kSuccess && read != ErrorCode::kNoValue) return 3;
            if (domain->SetCommit("/SubmissionsCount", count + 1) != ErrorCode::kSuccess) return 4;
            return domain->CommitTransaction() == ErrorCode::kSuccess ? 0 : 5;
        });
        ASSERT_EQ(statuses.size(), size_t{kProcesses});
        for (int status : statuses)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        uint64_t count = 0;
        ASSERT_EQ(open()->Get("/SubmissionsCount", count), code(ErrorCode::kSuccess));
        EXPECT_EQ(count, uint64_t{kProcesses});
    }
}

TEST_F(DomainProcessTest, DamagedDatabaseFileIsReportedAndLeftAsItIs) {
    {
        auto domain = open();
        for (int i = 0; i < 200; ++i) // several pages
            domain->Set(("/key" + std::to_string(i)).c_str(), std::string(100, 'x'));
        ASSERT_EQ(domain->CommitTransaction(), code(ErrorCode::kSuccess));
    }
    ASSERT_EQ(python("import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute(\"PRAGMA "
                     "wal_checkpoint(TRUNCATE)\")"),
              0);
    const std::string sound = readFile(databasePath());
    ASSERT_GT(sound.size(), 8192u);
    std::mt19937 random(7);
    std::string noise(8192, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    std::string headerThenNoise = sound.substr(0, 100) + noise;

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"random bytes", noise},
        {"truncated inside the first page", sound.substr(0, 1000)},
        {"truncated after the first page", sound.substr(0, 4096)},
        {"valid header, random pages", headerThenNoise},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((databasePath() + "-wal").c_str());
        std::remove((databasePath() + "-shm").c_str());
        writeFile(databasePath(), c.bytes);
        std::shared_ptr<QenSS::QSSDomain> domain;
        const std::error_code opened = QenSS::QSSDomain::Create(domain, "submissionSDK", "client", "", false);
        if (opened == ErrorCode::kSuccess) { // damage SQLite cannot see at opening shows on reading
            std::string value;
            EXPECT_EQ(domain->Get("/key150", value), code(ErrorCode::kCorrupt));
        } else {
            EXPECT_EQ(opened, code(ErrorCode::kCorrupt));
            EXPECT_EQ(domain, nullptr);
        }
        domain.reset();
        EXPECT_EQ(readFile(databasePath()), c.bytes);
    }
}

TEST_F(DomainProcessTest, FolderOrFIFOInTheDatabasesPlaceIsCorrupt) {
    open();
    std::remove(databasePath().c_str());
    ASSERT_EQ(mkdir(databasePath().c_str(), 0755), 0);
    std::shared_ptr<QenSS::QSSDomain> domain;
    EXPECT_EQ(QenSS::QSSDomain::Create(domain, "submissionSDK", "client", "", false),
              code(ErrorCode::kCorrupt));
    ASSERT_EQ(mkfifo(databasePath("fifo").c_str(), 0600), 0);
    EXPECT_EQ(QenSS::QSSDomain::Create(domain, "fifo", "client", "", false), code(ErrorCode::kCorrupt));
    EXPECT_EQ(domain, nullptr);
}

TEST_F(DomainProcessTest, DamagedRowsAreCorruptNotAnotherKind) {
    open()->SetCommit("/ok", true);
    ASSERT_EQ(
        python("import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.executemany("
               "\"INSERT INTO qss_values VALUES (?,?,?)\", ["
               "(\"/bool\",1,7), (\"/kind\",99,1), (\"/uuid\",4,b\"abc\"), (\"/hash\",6,b\"{not json\"),"
               "(\"/deep\",6,b\"{\\\"h\\\":{\\\"k\\\":\" * 100 + b\"{\\\"b\\\":true}\" + b\"}}\" * 100),"
               "(\"/tag\",6,b\"{\\\"a\\\":[]}\"), (\"/text\",3,5)]); c.commit()"),
        0);
    auto domain = open();
    bool flag = false;
    std::shared_ptr<QenSS::IValue> any;
    std::shared_ptr<QenSS::IUUID> uuid;
    std::shared_ptr<QenSS::IHash> hash;
    std::string text;
    EXPECT_EQ(domain->Get("/bool", flag), code(ErrorCode::kCorrupt));
    EXPECT_EQ(domain->Get("/kind", any), code(ErrorCode::kCorrupt));
    EXPECT_EQ(domain->Get("/uuid", uuid), code(ErrorCode::kCorrupt));
    EXPECT_EQ(domain->Get("/hash", hash), code(ErrorCode::kCorrupt));
    EXPECT_EQ(domain->Get("/deep", hash), code(ErrorCode::kCorrupt));
    EXPECT_EQ(domain->Get("/tag", hash), code(ErrorCode::kCorrupt)); // an array under the hash kind
    EXPECT_EQ(domain->Get("/text", text), code(ErrorCode::kCorrupt));
    EXPECT_EQ(domain->Get("/ok", flag), code(ErrorCode::kSuccess));
}

TEST_F(DomainProcessTest, StoreFolderThatCannotBeMadeIsAnIOError) {
    writeFile(_folder.file("plain-file"), "x");
    QenSS::SetStoreFolder(_folder.file("plain-file") + "/store");
    std::shared_ptr<QenSS::QSSDomain> domain;
    EXPECT_EQ(QenSS::QSSDomain::Create(domain, "submissionSDK", "client", "", false),
              code(ErrorCode::kIOError));
    EXPECT_EQ(domain, nullptr);
}

} // namespace
