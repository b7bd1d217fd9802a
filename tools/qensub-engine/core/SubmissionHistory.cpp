// The history of submissions in the queue file.
#include "SubmissionHistory.h"

#include <sqlite3.h>

#include <algorithm>

namespace qensub_engine {
namespace {

constexpr int kPruneEvery = 16;
constexpr std::int64_t kPrunedPerRecord = 4;
constexpr char kDelivered[] = "delivered";
constexpr char kDroppedPrefix[] = "dropped.";

} // namespace

bool SubmissionHistory::recordAttempts(const std::vector<std::int64_t>& ids, double now,
                                       const AttemptNote& note) {
    // Sixteen rows a statement: the ids a chunk leaves unbound are NULL, which matches no row. Every
    // value is set, so "OR IGNORE" ignores nothing; it spares the statement journal.
    static const std::string insert =
        "INSERT OR IGNORE INTO attempts(uuid, attempt, at, result, status, cause)"
        " SELECT uuid, attempts, ?17, ?18, ?19, ?20 FROM queue WHERE id IN " +
        idList();
    for (std::size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
        Statement chunk(_statements, insert.c_str());
        bindIds(chunk, ids, from).bind(17, now).bind(18, static_cast<std::int64_t>(note.result));
        if (note.status) chunk.bind(19, static_cast<std::int64_t>(*note.status)); // else NULL
        const int added = static_cast<int>(std::min(ids.size() - from, kIdsPerStatement));
        if (!chunk.bind(20, note.cause).run() || !prune(now, added)) return false;
    }
    return true;
}

bool SubmissionHistory::recordDrop(std::int64_t id, const char* counterName, bool withCause) {
    // The cause of a rejection or an expiry is what its last attempt met.
    Statement insert(_statements,
                     "INSERT OR REPLACE INTO fates(uuid, at, fate, cause)"
                     " SELECT q.uuid, coalesce(q.last_attempt, q.received), ?2, CASE WHEN ?3 THEN coalesce("
                     "(SELECT a.cause FROM attempts a WHERE a.uuid = q.uuid ORDER BY a.seq DESC LIMIT 1), '')"
                     " ELSE '' END FROM queue q WHERE q.id = ?1");
    insert.bind(1, id).bind(2, std::string(counterName));
    return insert.bind(3, static_cast<std::int64_t>(withCause)).run() && prune(std::nullopt);
}

bool SubmissionHistory::recordDropOfAll(const char* counterName) {
    Statement insert(_statements, "INSERT OR REPLACE INTO fates(uuid, at, fate, cause)"
                                  " SELECT uuid, coalesce(last_attempt, received), ?1, '' FROM queue");
    return insert.bind(1, std::string(counterName)).run() && prune(std::nullopt);
}

bool SubmissionHistory::recordDropOnReceipt(const std::string& uuid, double now, const char* counterName) {
    Statement insert(_statements, "INSERT OR REPLACE INTO fates(uuid, at, fate, cause) VALUES(?, ?, ?, '')");
    return insert.bind(1, uuid).bind(2, now).bind(3, std::string(counterName)).run() && prune(now);
}

bool SubmissionHistory::prune(std::optional<double> now, int added) {
    _sincePrune += added;
    if (_sincePrune < kPruneEvery) return true;
    const std::int64_t most = std::int64_t{_sincePrune} * kPrunedPerRecord;
    _sincePrune = 0;
    Statement attemptsOver(_statements,
                           "DELETE FROM attempts WHERE seq <= (SELECT max(seq) FROM attempts) - ?");
    Statement fatesOver(_statements, "DELETE FROM fates WHERE seq <= (SELECT max(seq) FROM fates) - ?");
    // Down to the bound less the rows the records until the next pruning may add.
    const std::int64_t kept = kHistoryRows - kPruneEvery;
    if (!attemptsOver.bind(1, kept).run() || !fatesOver.bind(1, kept).run()) return false;
    if (!now) return true;
    // Of the oldest rows, those a week old.
    const double cutoff = *now - kHistorySeconds;
    Statement oldAttempts(
        _statements, "DELETE FROM attempts WHERE seq < (SELECT min(seq) FROM attempts) + ?2 AND at < ?1");
    Statement oldFates(_statements,
                       "DELETE FROM fates WHERE seq < (SELECT min(seq) FROM fates) + ?2 AND at < ?1");
    return oldAttempts.bind(1, cutoff).bind(2, most).run() && oldFates.bind(1, cutoff).bind(2, most).run();
}

SubmissionStatus SubmissionHistory::lookup(const std::string& uuid) {
    SubmissionStatus status;
    status.uuid = uuid;
    Statement queued(_statements,
                     "SELECT controlid, received, due, attempts, inflight FROM queue WHERE uuid = ?");
    Statement fate(_statements, "SELECT at, fate, cause FROM fates WHERE uuid = ?");
    Statement remembered(_statements, "SELECT at FROM delivered WHERE uuid = ?");
    std::optional<double> deliveredAt;
    if (remembered.bind(1, uuid).step() == SQLITE_ROW) deliveredAt = remembered.real(0);
    if (queued.bind(1, uuid).step() == SQLITE_ROW) {
        status.where = queued.integer(4) ? Whereabouts::InFlight : Whereabouts::Waiting;
        status.controlId = queued.text(0);
        status.received = queued.real(1);
        status.due = queued.real(2);
        status.attempts = static_cast<int>(queued.integer(3));
    } else if (fate.bind(1, uuid).step() == SQLITE_ROW && !(deliveredAt && *deliveredAt > fate.real(0))) {
        // A drop, unless the "uuid" came again later and was delivered.
        const std::string name = fate.text(1);
        const std::size_t prefix = sizeof kDroppedPrefix - 1;
        status.leftAt = fate.real(0);
        status.where = name == kDelivered ? Whereabouts::Delivered : Whereabouts::Dropped;
        if (status.where == Whereabouts::Dropped) {
            status.reason = name.compare(0, prefix, kDroppedPrefix) == 0 ? name.substr(prefix) : name;
            status.cause = fate.text(2);
        }
    } else if (deliveredAt) {
        status.where = Whereabouts::Delivered;
        status.leftAt = deliveredAt;
    }
    Statement attempts(_statements, "SELECT attempt, at, result, status IS NOT NULL, status, cause"
                                    " FROM attempts WHERE uuid = ? ORDER BY seq");
    attempts.bind(1, uuid);
    while (attempts.step() == SQLITE_ROW) {
        AttemptRecord record;
        record.attempt = static_cast<int>(attempts.integer(0));
        record.at = attempts.real(1);
        record.note.result = static_cast<int>(attempts.integer(2));
        if (attempts.integer(3)) record.note.status = static_cast<int>(attempts.integer(4));
        record.note.cause = attempts.text(5);
        status.history.push_back(std::move(record));
    }
    return status;
}

DropCauses SubmissionHistory::dropCauses() {
    DropCauses causes;
    // "fate <> 'delivered'" as the partial index says it.
    Statement select(_statements, "SELECT fate, cause, count(*) FROM fates WHERE fate <> 'delivered'"
                                  " AND fate >= 'dropped.' AND fate < 'dropped/' AND cause <> ''"
                                  " GROUP BY fate, cause");
    const std::size_t prefix = sizeof kDroppedPrefix - 1;
    while (select.step() == SQLITE_ROW)
        causes[select.text(0).substr(prefix)][select.text(1)] = select.integer(2);
    return causes;
}

} // namespace qensub_engine
