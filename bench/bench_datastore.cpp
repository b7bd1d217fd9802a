// The data store's submission counting against plain SQLite doing the same work with the same
// durability: DidSubmitControlID followed by GetCountForControlIDSinceToday on one domain, against an
// upsert of one row plus a select of it, each write committed on its own in a WAL database with
// synchronous=FULL (the settings store's setting). Also Get of a bool. Prints the rates and their ratio
// (target: the data store at least half the plain rate). Everything lives in a temporary folder.
#include <QenSubmission/DataStoreDomain.h>
#include <QenSubmission/StatePaths.h>

#include <QenSharedSettings2/Store.h>

#include <benchmark/benchmark.h>

#include "RunTimesReporter.h"
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The same text as controlID in the plain SQLite benchmark, so both sides look up an equal key.
const CFStringRef kControlID = CFSTR("dis.detection.v2");
const std::error_code kSuccess = QenSS::make_error_code(QenSS::ErrorCode::kSuccess);

// A temporary root for the data store and the plain database, removed at exit.
const std::string& benchRoot() {
    static const std::string root = [] {
        // mkdtemp fills in the X's within the string itself, so afterwards pattern holds the real
        // folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "qensub-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        // Both locations must be set before a domain is opened, so that the store's files land
        // under the folder main removes.
        QenSubSDK::SetPersistentStateRoot(pattern.c_str());
        QenSS::SetStoreFolder(pattern + "/settings");
        return pattern;
    }();
    return root;
}

std::shared_ptr<QenSubSDK::DataStoreDomain> openDomain(benchmark::State& state) {
    // Called for its effect, not its result: the first call points the store at the temporary
    // folder.
    benchRoot();
    std::shared_ptr<QenSubSDK::DataStoreDomain> domain;
    if (QenSubSDK::DataStoreDomain::Create(domain, false) != kSuccess)
        state.SkipWithError("DataStoreDomain::Create failed");
    return domain;
}

void BM_DataStoreSubmitAndCount(benchmark::State& state) {
    auto domain = openDomain(state);
    // openDomain has already marked the benchmark as failed, so there is nothing more to report.
    if (!domain) return;
    for (auto _ : state) {
        uint32_t count = 0;
        // The count is read only if the write succeeded, and either failure ends the loop.
        if (domain->DidSubmitControlID(kControlID) != kSuccess ||
            domain->GetCountForControlIDSinceToday(kControlID, count) != kSuccess) {
            state.SkipWithError("data store call failed");
            break;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations());
}
// A committed write spends much of its time waiting for the disk, which CPU time would miss.
// UseRealTime also appends "/real_time" to the name, and main looks it up in that form.
BENCHMARK(BM_DataStoreSubmitAndCount)->UseRealTime();

// The handles start as null, so the destructor also works after an open that failed halfway:
// SQLite accepts null in all three calls.
struct PlainDatabase {
    sqlite3* connection = nullptr;
    sqlite3_stmt* upsert = nullptr;
    sqlite3_stmt* select = nullptr;

    bool open(const std::string& path) {
        if (sqlite3_open(path.c_str(), &connection) != SQLITE_OK) return false;
        sqlite3_busy_timeout(connection, 5000);
        const char* setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                            "CREATE TABLE IF NOT EXISTS counts(controlID TEXT PRIMARY KEY, count INTEGER)";
        // The order matters: the statements are compiled against the table, so it must exist
        // first. The upsert stores 1 for a new key and adds 1 after that, and the row stays in the
        // file when the benchmark function is called again.
        return sqlite3_exec(connection, setup, nullptr, nullptr, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(connection,
                                  "INSERT INTO counts(controlID, count) VALUES(?1, 1) "
                                  "ON CONFLICT(controlID) DO UPDATE SET count = count + 1",
                                  -1, &upsert, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(connection, "SELECT count FROM counts WHERE controlID = ?1", -1, &select,
                                  nullptr) == SQLITE_OK;
    }
    ~PlainDatabase() {
        // Statements go before the connection, since sqlite3_close refuses to close one that still
        // has unfinalized statements.
        sqlite3_finalize(upsert);
        sqlite3_finalize(select);
        sqlite3_close(connection);
    }
};

void BM_PlainSQLiteUpsertAndSelect(benchmark::State& state) {
    PlainDatabase database;
    if (!database.open(benchRoot() + "/plain.db")) {
        state.SkipWithError("cannot open the plain database");
        return;
    }
    const char controlID[] = "dis.detection.v2";
    for (auto _ : state) {
        // SQLITE_STATIC means SQLite keeps the pointer without copying, so controlID has to
        // outlive both statements' use of it.
        sqlite3_bind_text(database.upsert, 1, controlID, -1, SQLITE_STATIC);
        // No transaction is open, so the step commits on its own as it completes.
        const bool written = sqlite3_step(database.upsert) == SQLITE_DONE;
        // A statement that has been stepped must be reset before it can be bound again in the next
        // iteration.
        sqlite3_reset(database.upsert);
        sqlite3_bind_text(database.select, 1, controlID, -1, SQLITE_STATIC);
        const bool read = sqlite3_step(database.select) == SQLITE_ROW;
        // The column is readable only while the statement stands on its row, so this comes before
        // the reset.
        benchmark::DoNotOptimize(read ? sqlite3_column_int64(database.select, 0) : 0);
        sqlite3_reset(database.select);
        if (!written || !read) {
            state.SkipWithError("plain SQLite step failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainSQLiteUpsertAndSelect)->UseRealTime();

void BM_DataStoreGetBool(benchmark::State& state) {
    auto domain = openDomain(state);
    // Stores the value ahead of the loop, so that Get has something to find and the write stays
    // out of the timing.
    if (!domain || domain->SetCommit(QenSubSDK::kEnabledKey, true) != kSuccess) {
        state.SkipWithError("cannot store the bool");
        return;
    }
    for (auto _ : state) {
        bool enabled = false;
        if (domain->Get(QenSubSDK::kEnabledKey, enabled) != kSuccess) {
            state.SkipWithError("Get failed");
            break;
        }
        benchmark::DoNotOptimize(enabled);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataStoreGetBool);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // perSecond expects nanoseconds, the library's default unit; giving these benchmarks another
    // Unit would falsify the rates. For example, 50000 ns per iteration is 1e9 / 50000 = 20000 per
    // second.
    const double ours = reporter.perSecond("BM_DataStoreSubmitAndCount/real_time");
    const double plain = reporter.perSecond("BM_PlainSQLiteUpsertAndSelect/real_time");
    if (ours > 0 && plain > 0)
        std::printf(
            "submit+count per second: data store %.0f, plain SQLite %.0f, ratio %.2f (target >= 0.50)\n",
            ours, plain, ours / plain);
    // This benchmark does not use UseRealTime, so its name carries no suffix.
    const double gets = reporter.perSecond("BM_DataStoreGetBool");
    if (gets > 0) std::printf("Get of a bool per second: %.0f\n", gets);
    benchmark::Shutdown();
    // With an error code passed in, a failed removal does not throw and the program still returns
    // 0.
    std::error_code ignored;
    std::filesystem::remove_all(benchRoot(), ignored);
    return 0;
}
