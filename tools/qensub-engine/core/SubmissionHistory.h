// SubmissionHistory: what became of each submission, kept in the queue file beside the queue, so that
// `qensub status UUID` can say where one submission is and what its attempts met.
//
// Two tables: the attempts (the attempt's number, its time, its result code, the HTTP status of the
// server's answer and the answer's status line or the connection's error), and the fate of a
// submission that left the queue ("delivered", or the counter name of its drop with the cause behind
// it: the last attempt's answer or error for a rejection or an expiry; a delivery is the queue's
// remembered delivery of the "uuid", which costs no write of its own). Both are pruned as the
// remembered deliveries are: rows older than a week go (oldest first), and at most kHistoryRows rows
// stay in each.
// A fate's time is its delivery's; a drop, which is not given a time, takes its last attempt's time or
// else its receipt.
//
// The calls run on the queue's connection, inside the queue's savepoints and batches. A file of an
// earlier version that a reader opens without bringing it up to date has no history: lookups find
// nothing there.
#pragma once

#include "QueueStatements.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qensub_engine {

constexpr double kHistorySeconds = 7 * 86400.0;
constexpr std::int64_t kHistoryRows = 200000;

// What one attempt met, as the engine saw it.
struct AttemptNote {
    int result = 255;
    std::optional<int> status; // the HTTP status of the server's answer, when there was one
    std::string cause;         // "404 Not Found", "connection refused"; "" when nothing tells
};

struct AttemptRecord {
    int attempt = 0;
    double at = 0; // absolute time (seconds since the CF reference date)
    AttemptNote note;
};

enum class Whereabouts { Unknown, Waiting, InFlight, Delivered, Dropped };

// Where one submission is.
struct SubmissionStatus {
    std::string uuid;
    Whereabouts where = Whereabouts::Unknown;
    std::string controlId;        // while queued
    double received = 0;          // while queued
    double due = 0;               // while waiting
    int attempts = 0;             // while queued: attempts begun
    std::optional<double> leftAt; // once delivered or dropped (when known)
    std::string reason;           // dropped: "rejected", "expired", ...
    std::string cause;            // dropped: the answer or error behind it, when known
    std::vector<AttemptRecord> history;
};

// Drops the history keeps, by reason ("rejected") and cause ("404 Not Found").
using DropCauses = std::map<std::string, std::map<std::string, std::int64_t>>;

class SubmissionHistory {
public:
    // sincePrune: records since the last pruning, kept by the owner across uses.
    SubmissionHistory(StatementCache& statements, int& sincePrune)
        : _statements(statements), _sincePrune(sincePrune) {}

    // One outcome of the current attempts of several queued rows, in a few statements.
    bool recordAttempts(const std::vector<std::int64_t>& ids, double now, const AttemptNote& note);
    // The queued row id is leaving the queue, dropped under counterName. (A delivery's fate is the
    // remembered delivery the queue keeps anyway.)
    bool recordDrop(std::int64_t id, const char* counterName, bool withCause);
    // Every queued row is leaving the queue, dropped under counterName.
    bool recordDropOfAll(const char* counterName);
    // A submission of uuid dropped on receipt, never queued.
    bool recordDropOnReceipt(const std::string& uuid, double now, const char* counterName);

    SubmissionStatus lookup(const std::string& uuid);
    DropCauses dropCauses();

private:
    // Every kPruneEvery records: rows beyond the bound, and (given now) rows older than a week.
    bool prune(std::optional<double> now, int added = 1);

    StatementCache& _statements;
    int& _sincePrune;
};

} // namespace qensub_engine
