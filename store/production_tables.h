#pragma once
// The tables of the production database, the same SQL for SQLite and PostgreSQL:
//   results   one row per chip and operation, keyed by the result's own id
//   mac_pool  one row per address of the second-MAC pool, its state and holder
// Each statement creates what is missing and leaves what exists.
#include <string>
#include <vector>

namespace zn417 {

[[nodiscard]] std::vector<std::string> productionTableStatements();
// Only the table "results": the outbox's layout.
[[nodiscard]] std::vector<std::string> resultsTableStatements();

// The line report's indexes on results (the outbox needs none of them): a chip's
// attempts in order, to find its first; one station's results in order.
inline constexpr const char* kReportIndexStatements[] = {
    "CREATE INDEX IF NOT EXISTS results_chip ON results (wifi_mac1, at_utc)",
    "CREATE INDEX IF NOT EXISTS results_station ON results (host, at_utc)",
};

// The columns of mac_pool after its address, in the order MacHolding lists them.
inline constexpr const char* kMacHolderColumns =
    "state, wifi_mac1, station, socket, local_time, owner";

// A pool made before reservations named their owner gains the column, every row
// kept (an older reservation's owner is "": nobody holds it any more). PostgreSQL
// adds it the same way, IF NOT EXISTS.
inline constexpr const char* kMacOwnerColumnSql =
    "ALTER TABLE mac_pool ADD COLUMN owner TEXT NOT NULL DEFAULT ''";

}  // namespace zn417
