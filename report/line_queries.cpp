#include "report/line_queries.h"

#include <fmt/format.h>

#include "report/phase_statistics.h"
#include "store/trace_time.h"

namespace zn417 {

namespace {

// A station's clock is at most 14 h off UTC: a day around the period takes every
// result it may hold (by the index on at_utc), and the wall clock selects exactly.
constexpr std::int64_t kDay = 86400;

// Where the chip sat: the result's socket, so that a reboot that renames the ports
// does not mix two sockets; a result that names none (stored before results did)
// counts under its port.
constexpr const char* kSocket = "CASE WHEN socket <> '' THEN socket ELSE port END";

// "YYYY-MM-DDTHH:MM:SS", as a result's local_time begins.
std::string wallClockSeconds(std::int64_t wallClock) {
    const std::int64_t second = ((wallClock % 60) + 60) % 60;
    return fmt::format("{}:{:02}", wallClockText(wallClock), second);
}

// Results of the period as `period`, then `select`.
LineQuery withPeriod(const ReportPeriod& period, const std::string& select) {
    LineQuery q;
    auto parameter = [&q](std::string value) {
        q.parameters.push_back(std::move(value));
        return fmt::format("${}", q.parameters.size());
    };
    // at_utc 0: a time that could not be read, never in a period. A bound is written
    // only when there is one: the planner estimates the rows from what is there.
    std::string where = "operation = 'burn' AND at_utc ";
    if (period.since) {
        where +=
            fmt::format(">= CAST({} AS BIGINT)", parameter(std::to_string(*period.since - kDay)));
        where += " AND substr(local_time, 1, 19) >= " + parameter(wallClockSeconds(*period.since));
    } else {
        where += "<> 0";
    }
    if (period.until) {
        where += fmt::format(" AND at_utc < CAST({} AS BIGINT)",
                             parameter(std::to_string(*period.until + kDay)));
        where += " AND substr(local_time, 1, 19) < " + parameter(wallClockSeconds(*period.until));
    }
    if (!period.stations.empty()) {
        std::string stations;
        for (const std::string& host : period.stations)
            stations += (stations.empty() ? "" : ", ") + parameter(host);
        where += " AND host IN (" + stations + ")";
    }
    q.sql = fmt::format(
        "WITH period AS (SELECT host, {} AS socket, success, wifi_mac1, at_utc, id, local_time, "
        "reason, rate, rate_note, sync_s, backup_s, erase_s, transfer_s, restore_s, verify_s FROM "
        "results WHERE {}) {}",
        kSocket, where, select);
    return q;
}

}  // namespace

LineQuery socketBurnsQuery(const ReportPeriod& period) {
    // the latest burn's rate rides below its time: one grouped pass finds both
    return withPeriod(
        period,
        fmt::format("SELECT host, socket, count(*), sum(success), "
                    "max(at_utc * {0} + CASE WHEN rate >= 0 AND rate < {0} "
                    "THEN rate ELSE 0 END), sum(CASE WHEN rate_note <> '' THEN 1 ELSE 0 END) "
                    "FROM period GROUP BY host, socket",
                    kRateFactor));
}

LineQuery firstAttemptsQuery(const ReportPeriod& period) {
    // A chip's attempts in order of time (the index results_chip holds them so); a
    // WIFI_MAC1 that names no chip makes every attempt a first one.
    return withPeriod(
        period,
        "SELECT host, socket, count(*), sum(success) FROM (SELECT host, socket, success, "
        "wifi_mac1 IN ('', '00:00:00:00:00:00', 'ff:ff:ff:ff:ff:ff', 'FF:FF:FF:FF:FF:FF') AS "
        "nameless, row_number() OVER (PARTITION BY wifi_mac1 ORDER BY at_utc, id) AS attempt "
        "FROM period) AS attempts WHERE attempt = 1 OR nameless GROUP BY host, socket");
}

LineQuery endOfPeriodQuery(const ReportPeriod& period, bool latest) {
    return withPeriod(period, latest ? "SELECT local_time FROM period ORDER BY at_utc DESC, id "
                                       "DESC LIMIT 1"
                                     : "SELECT local_time FROM period ORDER BY at_utc, id LIMIT 1");
}

LineQuery unreadableTimesQuery(const ReportPeriod& period) {
    LineQuery q;
    std::string stations;
    for (const std::string& host : period.stations) {
        q.parameters.push_back(host);
        stations += fmt::format("{}${}", stations.empty() ? "" : ", ", q.parameters.size());
    }
    q.sql = "SELECT count(*) FROM results WHERE operation = 'burn' AND at_utc = 0";
    if (!stations.empty()) q.sql += " AND host IN (" + stations + ")";
    return q;
}

LineQuery failureReasonsQuery(const ReportPeriod& period) {
    return withPeriod(period,
                      "SELECT reason, count(*), max(at_utc) FROM period WHERE success = 0 "
                      "GROUP BY reason");
}

LineQuery hoursQuery(const ReportPeriod& period) {
    return withPeriod(period,
                      "SELECT substr(local_time, 1, 13), count(*), sum(success) FROM period "
                      "GROUP BY substr(local_time, 1, 13)");
}

LineQuery phaseValuesQuery(const ReportPeriod& period) {
    static_assert(kPhaseNames.size() == 7);
    // Each successful burn once per phase (a join with the phases' numbers, so the
    // results are read once), its values counted where they are equal: phase times
    // are kept to the millisecond, so a station has a few thousand of them.
    return withPeriod(
        period,
        "SELECT host, phase, seconds, count(*), sum(count(*)) OVER (PARTITION BY host, phase) "
        "FROM (SELECT host, phase, CASE phase WHEN 0 THEN sync_s WHEN 1 THEN backup_s "
        "WHEN 2 THEN erase_s WHEN 3 THEN transfer_s WHEN 4 THEN restore_s WHEN 5 THEN verify_s "
        "ELSE sync_s + backup_s + erase_s + transfer_s + restore_s + verify_s END AS seconds "
        "FROM period CROSS JOIN (SELECT 0 AS phase UNION ALL SELECT 1 UNION ALL SELECT 2 "
        "UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6) AS phases "
        "WHERE success = 1) AS phase_values "
        "WHERE seconds > 0 AND seconds < CAST(1e15 AS DOUBLE PRECISION) "
        "GROUP BY host, phase, seconds ORDER BY host, phase, seconds");
}

LineQuery phasePercentilesQuery(const ReportPeriod& period) {
    // Each station's values sorted in memory per phase, rather than all the line's
    // values of every phase counted and sorted together.
    const char* columns[] = {"sync_s",
                             "backup_s",
                             "erase_s",
                             "transfer_s",
                             "restore_s",
                             "verify_s",
                             "sync_s + backup_s + erase_s + transfer_s + restore_s + verify_s"};
    static_assert(std::size(columns) == kPhaseNames.size());
    std::string select = "SELECT host";
    for (const char* column : columns) {
        const std::string ran =
            fmt::format("FILTER (WHERE {0} > 0 AND {0} < CAST(1e15 AS DOUBLE PRECISION))", column);
        select += fmt::format(
            ", count(*) {1}, percentile_cont(0.5) WITHIN GROUP (ORDER BY {0}) {1}, "
            "percentile_cont(0.95) WITHIN GROUP (ORDER BY {0}) {1}",
            column, ran);
    }
    return withPeriod(period, select + " FROM period WHERE success = 1 GROUP BY host");
}

}  // namespace zn417
