#include "store/production_tables.h"

#include "store/result_columns.h"

namespace zn417 {

std::vector<std::string> resultsTableStatements() {
    return {
        "CREATE TABLE IF NOT EXISTS results (" + resultColumnDefinitions() + ")",
        "CREATE INDEX IF NOT EXISTS results_at_utc ON results (at_utc)",
    };
}

std::vector<std::string> productionTableStatements() {
    std::vector<std::string> statements = resultsTableStatements();
    for (const char* report : kReportIndexStatements) statements.push_back(report);
    for (const char* pool : {
             "CREATE TABLE IF NOT EXISTS mac_pool (address BIGINT PRIMARY KEY, "
             "state TEXT NOT NULL DEFAULT 'free', wifi_mac1 TEXT NOT NULL DEFAULT '', "
             "station TEXT NOT NULL DEFAULT '', socket TEXT NOT NULL DEFAULT '', "
             "local_time TEXT NOT NULL DEFAULT '', owner TEXT NOT NULL DEFAULT '')",
             // the free addresses in order, the next one to hand out first
             "CREATE INDEX IF NOT EXISTS mac_pool_free ON mac_pool (address) WHERE state = 'free'",
             // one chip holds at most one reservation: a retry gets the same address
             "CREATE UNIQUE INDEX IF NOT EXISTS mac_pool_reserved ON mac_pool (wifi_mac1) "
             "WHERE state = 'reserved'",
             "CREATE INDEX IF NOT EXISTS mac_pool_station ON mac_pool (station) "
             "WHERE state = 'reserved'",
         })
        statements.push_back(pool);
    return statements;
}

}  // namespace zn417
