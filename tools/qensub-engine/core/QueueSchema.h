// The queue file's schema, created or brought up to date at every open. Tables and columns only
// grow, and the counter names stay, so that queue files of earlier versions open and `qensub status`
// of any version reads them.
#pragma once

namespace qensub_engine {

inline constexpr const char kQueueSchema[] =
    "CREATE TABLE IF NOT EXISTS queue("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " uuid TEXT NOT NULL UNIQUE,"
    " controlid TEXT NOT NULL,"
    " body BLOB NOT NULL,"
    " size INTEGER NOT NULL,"
    " received REAL NOT NULL,"
    " due REAL NOT NULL,"
    " urgent INTEGER NOT NULL DEFAULT 0,"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " rejects INTEGER NOT NULL DEFAULT 0,"
    " inflight INTEGER NOT NULL DEFAULT 0,"
    " retry_min REAL NOT NULL DEFAULT 0,"
    " last_attempt REAL);"
    // Due rows in order (urgent and other rows apart). The oldest rows for the limits are read by id
    // from the table itself, past the few in flight: an index on age would cost a page more in each
    // pass that stores submissions.
    "DROP INDEX IF EXISTS queue_due;"
    "DROP INDEX IF EXISTS queue_sizes;"
    "DROP INDEX IF EXISTS queue_age;"
    "CREATE INDEX IF NOT EXISTS queue_next ON queue(inflight, urgent, due);"
    "CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS last_errors(controlid TEXT PRIMARY KEY, error TEXT NOT NULL);"
    // Delivered "uuid"s, for a week.
    "CREATE TABLE IF NOT EXISTS delivered(uuid TEXT PRIMARY KEY, at REAL NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS delivered_at ON delivered(at);"
    // Deliveries whose daily counts the data store has not taken yet, in the order of their delivery.
    "CREATE TABLE IF NOT EXISTS uncounted(seq INTEGER PRIMARY KEY AUTOINCREMENT, controlid TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS uncounted_by_control ON uncounted(controlid, seq);"
    // The queue file's identity, which the data store's mark of counted deliveries names.
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "INSERT OR IGNORE INTO meta VALUES('identity', lower(hex(randomblob(16))));"
    // What became of each submission, for `qensub status UUID`: its attempts, and its fate once it
    // left the queue ("delivered" or a drop's counter name, with the cause behind a drop). Both are
    // bounded like the remembered deliveries (SubmissionHistory).
    "CREATE TABLE IF NOT EXISTS attempts(seq INTEGER PRIMARY KEY, uuid TEXT NOT NULL, attempt INTEGER NOT "
    "NULL,"
    " at REAL NOT NULL, result INTEGER NOT NULL, status INTEGER, cause TEXT NOT NULL);"
    // Rows go oldest first by seq, which follows time: no index on the time is kept up per delivery.
    "DROP INDEX IF EXISTS attempts_at;"
    "DROP INDEX IF EXISTS fates_at;"
    "DROP INDEX IF EXISTS fates_by_cause;"
    "CREATE INDEX IF NOT EXISTS attempts_by_uuid ON attempts(uuid, seq);"
    "CREATE TABLE IF NOT EXISTS fates(seq INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, at REAL NOT NULL,"
    " fate TEXT NOT NULL, cause TEXT NOT NULL);"
    // Drops by reason and cause; deliveries stay out of it.
    "CREATE INDEX IF NOT EXISTS fates_dropped ON fates(fate, cause) WHERE fate <> 'delivered';"
    // The queue's totals, so that no check reads every row: rows added are counted by a trigger;
    // rows removed, and remembered deliveries, by the statements that remove or add them, once per
    // statement (a trigger on each row costs more than the change itself).
    "CREATE TABLE IF NOT EXISTS totals(id INTEGER PRIMARY KEY CHECK(id = 1), rows INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL, remembered INTEGER NOT NULL);"
    // Counted once, for a file of an earlier version (the condition is checked before any row is read).
    "INSERT OR IGNORE INTO totals SELECT 1, count(*), coalesce(sum(size), 0),"
    " (SELECT count(*) FROM delivered) FROM queue WHERE NOT EXISTS (SELECT 1 FROM totals);"
    "CREATE TRIGGER IF NOT EXISTS queue_added AFTER INSERT ON queue BEGIN"
    " UPDATE totals SET rows = rows + 1, bytes = bytes + new.size WHERE id = 1; END;"
    "DROP TRIGGER IF EXISTS queue_removed;"
    "DROP TRIGGER IF EXISTS delivered_added;"
    "DROP TRIGGER IF EXISTS delivered_removed;";

} // namespace qensub_engine
