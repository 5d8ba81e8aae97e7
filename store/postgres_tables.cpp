#include "store/postgres_tables.h"

#include <string>

#include "store/pg_connection.h"
#include "store/production_tables.h"
#include "store/report_summaries.h"
#include "store/result_columns.h"

namespace zn417 {

namespace {

// Any number of ours: stations starting together create the tables one at a time.
constexpr const char* kCreateLock = "417417";

std::string insertSql() {
    std::string placeholders;
    for (std::size_t i = 1; i <= kResultColumnCount; ++i)
        placeholders += (i == 1 ? "$" : ", $") + std::to_string(i);
    return "INSERT INTO results (" + resultColumnList() + ") VALUES (" + placeholders +
           ") ON CONFLICT (id) DO NOTHING";
}

// Tables an administrator made (or an earlier version, before reservations named
// their owner, results their socket, or before the report's indexes) are used as they
// are when they hold every column and index.
bool tablesComplete(PgConnection& server) {
    std::string added;
    for (auto column : kAddedResultColumns)
        added += (added.empty() ? "'" : ", '") + std::string(column) + "'";
    // a row or none rather than a boolean, which each client spells its own way
    const PgRows present = server.exec(
        "SELECT 1 WHERE to_regclass('results') IS NOT NULL AND to_regclass('results_chip') IS NOT "
        "NULL "
        "AND to_regclass('results_station') IS NOT NULL AND EXISTS (SELECT 1 FROM pg_trigger "
        "WHERE tgname = '" +
        std::string(kSummaryTrigger) +
        "' AND tgrelid = to_regclass('results')) AND EXISTS (SELECT 1 FROM "
        "information_schema.columns WHERE table_name = 'mac_pool' AND column_name = 'owner' "
        "AND table_schema = current_schema()) AND (SELECT count(*) FROM "
        "information_schema.columns WHERE table_name = 'results' AND column_name IN (" +
        added +
        ") AND table_schema = current_schema()) = " + std::to_string(kAddedResultColumns.size()));
    return present.count() == 1;
}

}  // namespace

void createPostgresTables(PgConnection& server) {
    if (tablesComplete(server)) return;
    PgTransaction create(server);
    server.exec("SELECT pg_advisory_xact_lock($1)", {kCreateLock});
    // Asked again under the lock: a station that waited here while another made the
    // tables must not alter them. ALTER TABLE locks the pool against every reservation
    // even when the column is there, and a station already reserving deadlocked with it.
    if (!tablesComplete(server)) {
        for (const auto& statement : productionTableStatements()) server.exec(statement);
        server.exec("ALTER TABLE mac_pool ADD COLUMN IF NOT EXISTS owner TEXT NOT NULL DEFAULT ''");
        for (auto column : kAddedResultColumns) server.exec(addResultColumnSql(column, true));
        // The summaries from the results there are, then kept by the triggers; the
        // lock keeps every station's results out until both are there.
        server.exec("LOCK TABLE results IN SHARE ROW EXCLUSIVE MODE");
        for (const auto& statement : postgresRetiredSummaryStatements()) server.exec(statement);
        for (const auto& statement : reportSummaryTableStatements()) server.exec(statement);
        for (const auto& statement : reportSummaryClearStatements()) server.exec(statement);
        for (const auto& statement : reportSummaryFillStatements()) server.exec(statement);
        for (const auto& statement : postgresSummaryTriggerStatements()) server.exec(statement);
    }
    create.commit();
}

void insertPostgresResult(PgConnection& server, const StoredResult& result) {
    static const std::string sql = insertSql();
    const auto values = resultColumnValues(result);
    server.exec(sql, std::vector<std::string>(values.begin(), values.end()));
}

std::vector<StoredResult> postgresResultsSince(PgConnection& server, std::int64_t fromUtc) {
    const PgRows rows = server.exec(
        "SELECT " + resultColumnList() + " FROM results WHERE at_utc >= $1 ORDER BY at_utc, id",
        {std::to_string(fromUtc)});
    std::vector<StoredResult> results;
    for (int row = 0; row < rows.count(); ++row) {
        std::array<std::string, kResultColumnCount> values;
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = rows.text(row, static_cast<int>(i));
        results.push_back(storedResultOf(values));
    }
    return results;
}

}  // namespace zn417
