#pragma once
// The table "results" in a SQLite file: the station's database, or the outbox that
// holds results on their way to the line's server.
#include <cstdint>
#include <vector>

#include "store/sqlite_file.h"
#include "store/stored_result.h"

namespace zn417 {

// A table made before results named their socket gains the columns it lacks, rows
// kept. Call inside the transaction that creates the table.
void addMissingResultColumns(SqliteFile& file);
// Stores the result unless its id is there already; true when it was stored.
[[nodiscard]] bool insertSqliteResult(SqliteFile& file, const StoredResult& result);
// Stores each result unless its id is there already, all in one transaction with
// one prepared statement: an import of many.
void insertSqliteResults(SqliteFile& file, const std::vector<StoredResult>& results);
// Results from `fromUtc` (seconds since 1970) on, oldest first, at most `limit`.
[[nodiscard]] std::vector<StoredResult> sqliteResultsSince(SqliteFile& file, std::int64_t fromUtc,
                                                           std::int64_t limit);
// The oldest results, in the order they were stored (the outbox's order).
[[nodiscard]] std::vector<StoredResult> oldestSqliteResults(SqliteFile& file, std::int64_t limit);

}  // namespace zn417
