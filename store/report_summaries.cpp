#include "store/report_summaries.h"

#include <fmt/format.h>

#include "store/trace_time.h"

namespace zn417 {

namespace {

// A station's clock is at most 14 h off UTC: a day around a wall clock holds every
// result of it, found by at_utc.
constexpr std::int64_t kDay = 86400;

// Each expression names a result's columns with {r}: "NEW." in a trigger, "" in a query
// over results.
std::string ofRow(const char* expression, const char* row) {
    return fmt::format(fmt::runtime(expression), fmt::arg("r", row));
}

// Where the chip sat: the result's socket, so that a reboot that renames the ports
// does not mix two sockets; a result that names none (stored before results did)
// counts under its port.
constexpr const char* kSocket = "CASE WHEN {r}socket <> '' THEN {r}socket ELSE {r}port END";
constexpr const char* kHour =
    "CASE WHEN {r}at_utc = 0 THEN '' ELSE substr({r}local_time, 1, 13) END";
// A WIFI_MAC1 that names no chip cannot be matched with its retries: every such
// attempt is a first one.
constexpr const char* kNameless =
    "CASE WHEN {r}wifi_mac1 IN ('', '00:00:00:00:00:00', 'ff:ff:ff:ff:ff:ff', "
    "'FF:FF:FF:FF:FF:FF') THEN 1 ELSE 0 END";
// The latest burn's rate rides below its time, so that max() finds both.
constexpr const char* kLatest =
    "{r}at_utc * 10000000 + CASE WHEN {r}rate >= 0 AND {r}rate < 10000000 THEN {r}rate ELSE 0 "
    "END";
constexpr const char* kLowered = "CASE WHEN {r}rate_note <> '' THEN 1 ELSE 0 END";
// A reason may quote a chip's reply at any length: its first 500 characters are its key
// (PostgreSQL refuses an index entry of more than about 2700 bytes, and a refused row
// would hold up the outbox behind it); the report shows 300 bytes of it.
constexpr const char* kReason = "substr({r}reason, 1, 500)";

// A phase value in milliseconds kept to three digits from a second on: at most half a
// step off, 0.5 % of the value. Integer arithmetic, which both engines do alike.
std::string bucketOfMilliseconds() {
    std::string cases = "CASE WHEN ms < 1000 THEN ms";
    // bounds up to 10^18 ms, the largest value kept; one more step would overflow
    long long step = 10;
    for (int decade = 3; decade <= 17; ++decade, step *= 10) {
        const long long bound = step * 1000;
        cases += fmt::format(" WHEN ms < {0} THEN (ms + {2}) / {1} * {1}", bound, step, step / 2);
    }
    return cases + " ELSE ms END";
}

// Each successful burn once per phase (and the total) of the results at `source`, as
// (host, day, phase, ms); the phases that did not run (0 s) left out.
std::string phaseMilliseconds(const char* row, const std::string& source, const std::string& phases,
                              const std::string& where) {
    const std::string seconds = ofRow(
        "CASE phase WHEN 0 THEN {r}sync_s WHEN 1 THEN {r}backup_s WHEN 2 THEN {r}erase_s "
        "WHEN 3 THEN {r}transfer_s WHEN 4 THEN {r}restore_s WHEN 5 THEN {r}verify_s ELSE "
        "{r}sync_s + {r}backup_s + {r}erase_s + {r}transfer_s + {r}restore_s + {r}verify_s END",
        row);
    return fmt::format(
        "SELECT host, day, phase, CAST(round(seconds * 1000) AS BIGINT) AS ms FROM (SELECT "
        "{0}host AS host, substr({0}local_time, 1, 10) AS day, phase, {1} AS seconds FROM {2}"
        "({3}) AS phases WHERE {0}success = 1 AND {0}at_utc <> 0{4}) AS phase_seconds WHERE "
        "seconds > 0 AND seconds < CAST(1e15 AS DOUBLE PRECISION)",
        row, seconds, source, phases, where);
}

std::string phaseSeconds() {
    return "CAST(" + bucketOfMilliseconds() + " AS DOUBLE PRECISION) / 1000";
}

// The phases' values of the results (`where` narrows them), counted: a statement a
// phase, so that each grouping sorts one value a result (SQLite sorts in the temporary
// folder what does not fit its cache).
std::vector<std::string> fillPhasesSql(const std::string& where) {
    std::vector<std::string> statements;
    for (int phase = 0; phase < 7; ++phase) {
        statements.push_back(fmt::format(
            "INSERT INTO report_phases (host, day, phase, seconds, burns) SELECT host, day, "
            "phase, {0} AS bucket, count(*) FROM ({1}) AS phase_ms GROUP BY host, day, phase, {0}",
            phaseSeconds(),
            phaseMilliseconds("", "results CROSS JOIN ", fmt::format("SELECT {} AS phase", phase),
                              " AND operation = 'burn'" + where)));
    }
    return statements;
}

// The first attempt of each chip among the results (`where` narrows them).
std::string fillChipsSql(const std::string& where) {
    return fmt::format(
        "INSERT INTO report_chips (wifi_mac1, at_utc, id, host, socket, hour, success) SELECT "
        "wifi_mac1, at_utc, id, host, socket, hour, success FROM (SELECT wifi_mac1, at_utc, id, "
        "host, {0} AS socket, substr(local_time, 1, 13) AS hour, success, row_number() OVER "
        "(PARTITION BY wifi_mac1 ORDER BY at_utc, id) AS attempt FROM results WHERE operation = "
        "'burn' AND at_utc <> 0 AND {1} = 0{2}) AS attempts WHERE attempt = 1",
        ofRow(kSocket, ""), ofRow(kNameless, ""), where);
}

// The statements a new result runs, on either engine (NEW is the result).
std::vector<std::string> resultAddedStatements() {
    const char* n = "NEW.";
    return {
        fmt::format(
            "INSERT INTO report_hours (host, socket, hour, burns, succeeded, latest, lowered, "
            "chips, first_pass, first_utc, first_local, last_utc, last_local) VALUES (NEW.host, "
            "{0}, {1}, 1, NEW.success, {2}, {3}, {4}, {4} * NEW.success, NEW.at_utc, "
            "NEW.local_time, NEW.at_utc, NEW.local_time) "
            "ON CONFLICT (host, socket, hour) DO UPDATE SET burns = report_hours.burns + 1, "
            "succeeded = report_hours.succeeded + excluded.succeeded, latest = CASE WHEN "
            "excluded.latest > report_hours.latest THEN excluded.latest ELSE report_hours.latest "
            "END, lowered = report_hours.lowered + excluded.lowered, chips = report_hours.chips + "
            "excluded.chips, first_pass = report_hours.first_pass + excluded.first_pass, "
            "first_utc = CASE WHEN excluded.first_utc < report_hours.first_utc THEN "
            "excluded.first_utc ELSE report_hours.first_utc END, first_local = CASE WHEN "
            "excluded.first_utc < report_hours.first_utc THEN excluded.first_local ELSE "
            "report_hours.first_local END, last_utc = CASE WHEN excluded.last_utc > "
            "report_hours.last_utc THEN excluded.last_utc ELSE report_hours.last_utc END, "
            "last_local = CASE WHEN excluded.last_utc > report_hours.last_utc THEN "
            "excluded.last_local ELSE report_hours.last_local END",
            ofRow(kSocket, n), ofRow(kHour, n), ofRow(kLatest, n), ofRow(kLowered, n),
            ofRow(kNameless, n)),
        fmt::format(
            "INSERT INTO report_failures (host, hour, failure_kind, reason, failures, latest_utc) "
            "SELECT NEW.host, {0}, NEW.failure_kind, {1}, 1, NEW.at_utc WHERE NEW.success = "
            "0 ON CONFLICT (host, hour, failure_kind, reason) DO UPDATE SET failures = "
            "report_failures.failures + 1, latest_utc = CASE WHEN excluded.latest_utc > "
            "report_failures.latest_utc THEN excluded.latest_utc ELSE report_failures.latest_utc "
            "END",
            ofRow(kHour, n), ofRow(kReason, n)),
        fmt::format("INSERT INTO report_phases (host, day, phase, seconds, burns) SELECT host, "
                    "day, phase, {0}, 1 FROM ({1}) AS phase_ms WHERE true ON CONFLICT (host, day, "
                    "phase, seconds) DO UPDATE SET burns = report_phases.burns + 1",
                    phaseSeconds(),
                    phaseMilliseconds(n, "",
                                      "SELECT 0 AS phase UNION ALL SELECT 1 UNION ALL SELECT 2 "
                                      "UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 "
                                      "UNION ALL SELECT 6",
                                      "")),
        // an earlier attempt that arrives late (an outbox delivers late) takes the place
        fmt::format(
            "INSERT INTO report_chips (wifi_mac1, at_utc, id, host, socket, hour, success) "
            "SELECT NEW.wifi_mac1, NEW.at_utc, NEW.id, NEW.host, {0}, {1}, NEW.success WHERE "
            "NEW.at_utc <> 0 AND {2} = 0 ON CONFLICT (wifi_mac1) DO UPDATE SET at_utc = "
            "excluded.at_utc, id = excluded.id, host = excluded.host, socket = excluded.socket, "
            "hour = excluded.hour, success = excluded.success WHERE excluded.at_utc < "
            "report_chips.at_utc OR (excluded.at_utc = report_chips.at_utc AND excluded.id < "
            "report_chips.id)",
            ofRow(kSocket, n), ofRow(kHour, n), ofRow(kNameless, n)),
    };
}

// A chip's first attempt counted in (1) or out (-1) of its hour's cell.
std::string firstAttemptCounted(const char* row, int sign) {
    return fmt::format(
        "UPDATE report_hours SET chips = chips + {1}, first_pass = first_pass + {1} * "
        "{0}success WHERE host = {0}host AND socket = {0}socket AND hour = {0}hour",
        row, sign);
}

}  // namespace

std::vector<std::string> reportSummaryTableStatements() {
    return {
        "CREATE TABLE IF NOT EXISTS report_hours (host TEXT NOT NULL, socket TEXT NOT NULL, "
        "hour TEXT NOT NULL, burns BIGINT NOT NULL, succeeded BIGINT NOT NULL, latest BIGINT NOT "
        "NULL, lowered BIGINT NOT NULL, chips BIGINT NOT NULL, first_pass BIGINT NOT NULL, "
        "first_utc BIGINT NOT NULL, first_local TEXT NOT NULL, last_utc BIGINT NOT NULL, "
        "last_local TEXT NOT NULL, PRIMARY KEY (host, socket, hour))",
        // the period's cells read by hour for a report of the whole line
        "CREATE INDEX IF NOT EXISTS report_hours_hour ON report_hours (hour)",
        "CREATE TABLE IF NOT EXISTS report_failures (host TEXT NOT NULL, hour TEXT NOT NULL, "
        "failure_kind TEXT NOT NULL, reason TEXT NOT NULL, failures BIGINT NOT NULL, latest_utc "
        "BIGINT NOT NULL, PRIMARY KEY (host, hour, failure_kind, reason))",
        "CREATE TABLE IF NOT EXISTS report_phases (host TEXT NOT NULL, day TEXT NOT NULL, "
        "phase INTEGER NOT NULL, seconds DOUBLE PRECISION NOT NULL, burns BIGINT NOT NULL, "
        "PRIMARY KEY (host, day, phase, seconds))",
        "CREATE TABLE IF NOT EXISTS report_chips (wifi_mac1 TEXT PRIMARY KEY, at_utc BIGINT NOT "
        "NULL, id TEXT NOT NULL, host TEXT NOT NULL, socket TEXT NOT NULL, hour TEXT NOT NULL, "
        "success INTEGER NOT NULL)",
        // a prune finds the chips whose first attempt it takes
        "CREATE INDEX IF NOT EXISTS report_chips_hour ON report_chips (hour)",
    };
}

std::vector<std::string> reportSummaryClearStatements() {
    return {"DELETE FROM report_hours", "DELETE FROM report_failures", "DELETE FROM report_phases",
            "DELETE FROM report_chips"};
}

std::vector<std::string> reportSummaryFillStatements() {
    std::vector<std::string> statements = {
        // the chips first: each cell counts the first attempts made in it. Within a
        // cell (a station's socket, an hour of its clock) the earliest local_time is the
        // earliest burn's, unless the station's zone changed within that hour.
        fillChipsSql(""),
        fmt::format(
            "INSERT INTO report_hours (host, socket, hour, burns, succeeded, latest, lowered, "
            "chips, first_pass, first_utc, first_local, last_utc, last_local) SELECT cells.host, "
            "cells.socket, cells.hour, burns, succeeded, latest, lowered, nameless + "
            "COALESCE(firsts.chips, 0), nameless_pass + COALESCE(firsts.first_pass, 0), first_utc, "
            "first_local, last_utc, last_local FROM (SELECT "
            "host, {0} AS socket, {1} AS hour, count(*) AS burns, sum(success) AS succeeded, "
            "max({2}) AS latest, sum({3}) AS lowered, sum({4}) AS nameless, sum({4} * success) AS "
            "nameless_pass, min(at_utc) AS first_utc, min(local_time) AS first_local, "
            "max(at_utc) AS last_utc, max(local_time) AS last_local FROM "
            "results WHERE operation = 'burn' GROUP BY host, {0}, {1}) AS cells LEFT JOIN (SELECT "
            "host, socket, hour, count(*) AS chips, sum(success) AS first_pass FROM report_chips "
            "GROUP BY host, socket, hour) AS firsts ON firsts.host = cells.host AND "
            "firsts.socket = cells.socket AND firsts.hour = cells.hour",
            ofRow(kSocket, ""), ofRow(kHour, ""), ofRow(kLatest, ""), ofRow(kLowered, ""),
            ofRow(kNameless, "")),
        fmt::format("INSERT INTO report_failures (host, hour, failure_kind, reason, failures, "
                    "latest_utc) SELECT host, {0}, failure_kind, {1}, count(*), max(at_utc) "
                    "FROM results WHERE operation = 'burn' AND success = 0 GROUP BY host, {0}, "
                    "failure_kind, {1}",
                    ofRow(kHour, ""), ofRow(kReason, "")),
    };
    for (std::string& phase : fillPhasesSql("")) statements.push_back(std::move(phase));
    return statements;
}

std::vector<std::string> sqliteRetiredSummaryStatements() {
    return {fmt::format("DROP TRIGGER IF EXISTS {}", kRetiredSummaryTrigger),
            "DROP TABLE IF EXISTS report_reasons"};
}

std::vector<std::string> postgresRetiredSummaryStatements() {
    return {fmt::format("DROP TRIGGER IF EXISTS {} ON results", kRetiredSummaryTrigger),
            fmt::format("DROP FUNCTION IF EXISTS {}()", kRetiredSummaryTrigger),
            "DROP TABLE IF EXISTS report_reasons"};
}

std::vector<std::string> sqliteSummaryTriggerStatements() {
    std::string added = fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {} AFTER INSERT ON results FOR EACH ROW WHEN "
        "NEW.operation = 'burn' BEGIN ",
        kSummaryTrigger);
    for (const std::string& statement : resultAddedStatements()) added += statement + "; ";
    return {
        added + "END",
        "CREATE TRIGGER IF NOT EXISTS report_chip_first AFTER INSERT ON report_chips FOR EACH ROW "
        "BEGIN " +
            firstAttemptCounted("NEW.", 1) + "; END",
        "CREATE TRIGGER IF NOT EXISTS report_chip_moved AFTER UPDATE ON report_chips FOR EACH ROW "
        "BEGIN " +
            firstAttemptCounted("OLD.", -1) + "; " + firstAttemptCounted("NEW.", 1) + "; END",
    };
}

std::vector<std::string> postgresSummaryTriggerStatements() {
    std::string added = fmt::format(
        "CREATE OR REPLACE FUNCTION {}() RETURNS trigger LANGUAGE plpgsql AS $body$ BEGIN ",
        kSummaryTrigger);
    for (const std::string& statement : resultAddedStatements()) added += statement + "; ";
    return {
        added + "RETURN NULL; END $body$",
        fmt::format("DROP TRIGGER IF EXISTS {0} ON results", kSummaryTrigger),
        fmt::format("CREATE TRIGGER {0} AFTER INSERT ON results FOR EACH ROW WHEN (NEW.operation "
                    "= 'burn') EXECUTE FUNCTION {0}()",
                    kSummaryTrigger),
        "CREATE OR REPLACE FUNCTION report_chip_counted() RETURNS trigger LANGUAGE plpgsql AS "
        "$body$ BEGIN IF TG_OP = 'UPDATE' THEN " +
            firstAttemptCounted("OLD.", -1) + "; END IF; " + firstAttemptCounted("NEW.", 1) +
            "; RETURN NULL; END $body$",
        "DROP TRIGGER IF EXISTS report_chip_counted ON report_chips",
        "CREATE TRIGGER report_chip_counted AFTER INSERT OR UPDATE ON report_chips FOR EACH ROW "
        "EXECUTE FUNCTION report_chip_counted()",
    };
}

SummaryStatement resultsPruneStatement(std::int64_t firstHour) {
    const std::string hour = wallClockText(firstHour).substr(0, 13);
    return {
        "DELETE FROM results WHERE at_utc < CAST($1 AS BIGINT) OR (at_utc < CAST($2 AS "
        "BIGINT) AND substr(local_time, 1, 13) < $3)",
        {std::to_string(firstHour - kDay), std::to_string(firstHour + kDay), hour}};
}

std::vector<SummaryStatement> reportSummaryPruneStatements(std::int64_t firstHour) {
    const std::string hour = wallClockText(firstHour).substr(0, 13);
    const std::string day = hour.substr(0, 10);
    const std::int64_t dayStart = firstHour - (firstHour % kDay + kDay) % kDay;
    const std::vector<std::string> ofDay = {day, std::to_string(dayStart - kDay),
                                            std::to_string(dayStart + 2 * kDay)};
    std::vector<SummaryStatement> statements = {
        {"DELETE FROM report_hours WHERE hour < $1", {hour}},
        {"DELETE FROM report_failures WHERE hour < $1", {hour}},
        {"DELETE FROM report_phases WHERE day <= $1", {day}},
    };
    for (std::string& phase :
         fillPhasesSql(" AND at_utc >= CAST($2 AS BIGINT) AND at_utc < CAST($3 "
                       "AS BIGINT) AND substr(local_time, 1, 10) = $1"))
        statements.push_back({std::move(phase), ofDay});
    for (SummaryStatement& chips : std::vector<SummaryStatement>{
             {"CREATE TEMPORARY TABLE IF NOT EXISTS report_pruned_chips (wifi_mac1 TEXT PRIMARY "
              "KEY)",
              {}},
             {"INSERT INTO report_pruned_chips SELECT wifi_mac1 FROM report_chips WHERE hour < $1",
              {hour}},
             {"DELETE FROM report_chips WHERE hour < $1", {hour}},
             // a chip whose first attempt went has its earliest attempt left as its first
             {fillChipsSql(" AND wifi_mac1 IN (SELECT wifi_mac1 FROM report_pruned_chips)"), {}},
             {"DROP TABLE report_pruned_chips", {}},
         })
        statements.push_back(std::move(chips));
    return statements;
}

}  // namespace zn417
