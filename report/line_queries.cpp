/*
 * Builds the SQL text and parameters of the line report's queries. withPeriod() turns the period
 * and the station names into one condition and puts it in place of {where} in the given SELECT,
 * comparing either hours or days. unreadableTimesQuery() builds its own condition, since
 * withPeriod() leaves out the very rows it counts. Callers read columns by position, so a SELECT
 * list and its reader have to change together.
 */
#include "report/line_queries.h"

#include <fmt/format.h>

#include "report/phase_statistics.h"
#include "store/trace_time.h"

namespace zn417 {

namespace {

constexpr std::int64_t kSecond = 1;

// The summaries' rows of the period: `column` holds the hour ("YYYY-MM-DDTHH") or,
// with `length` 10, the day; the days the period touches when it is by day.
LineQuery withPeriod(const ReportPeriod& period, const char* column, std::size_t length,
                     const std::string& select) {
    LineQuery q;
    // Stores the value and returns its placeholder, so $N is the Nth entry of the vector and the
    // value itself stays out of the SQL text.
    auto parameter = [&q](std::string value) {
        q.parameters.push_back(std::move(value));
        return fmt::format("${}", q.parameters.size());
    };
    // "": the hour of a time that cannot be read, never in a period
    std::string where = fmt::format("{} <> ''", column);
    // Comparing text works because these fixed-width forms sort in time order. A start of 08:30 is
    // cut to hour 08, so that whole hour is included.
    if (period.since) {
        where += fmt::format(" AND {} >= {}", column,
                             parameter(wallClockText(*period.since).substr(0, length)));
    }
    // With hours, an end of 14:00 gives < 14, so 13 is the last one in. With days, an end at
    // midnight less one second falls on the day before, which <= then includes.
    if (period.until) {
        // before the hour it begins, or up to the day its last second lies in
        const std::string last =
            wallClockText(*period.until - (length == 10 ? kSecond : 0)).substr(0, length);
        where += fmt::format(" AND {} {} {}", column, length == 10 ? "<=" : "<", parameter(last));
    }
    if (!period.stations.empty()) {
        std::string stations;
        for (const std::string& host : period.stations)
            stations += (stations.empty() ? "" : ", ") + parameter(host);
        where += " AND host IN (" + stations + ")";
    }
    q.sql = fmt::format(fmt::runtime(select), fmt::arg("where", where));
    return q;
}

LineQuery ofHours(const ReportPeriod& period, const std::string& select) {
    return withPeriod(period, "hour", 13, select);
}

}  // namespace

LineQuery socketBurnsQuery(const ReportPeriod& period) {
    return ofHours(period,
                   "SELECT host, socket, sum(burns), sum(succeeded), max(latest), sum(lowered), "
                   "sum(chips), sum(first_pass) FROM report_hours WHERE {where} GROUP BY host, "
                   "socket");
}

LineQuery endOfPeriodQuery(const ReportPeriod& period, bool latest) {
    return ofHours(period, latest ? "SELECT last_local FROM report_hours WHERE {where} ORDER BY "
                                    "last_utc DESC, last_local DESC LIMIT 1"
                                  : "SELECT first_local FROM report_hours WHERE {where} ORDER BY "
                                    "first_utc, first_local LIMIT 1");
}

LineQuery unreadableTimesQuery(const ReportPeriod& period) {
    LineQuery q;
    std::string stations;
    for (const std::string& host : period.stations) {
        q.parameters.push_back(host);
        stations += fmt::format("{}${}", stations.empty() ? "" : ", ", q.parameters.size());
    }
    // sum() over no rows is NULL, which COALESCE turns into 0. The period's start and end are not
    // applied.
    q.sql = "SELECT COALESCE(sum(burns), 0) FROM report_hours WHERE hour = ''";
    if (!stations.empty()) q.sql += " AND host IN (" + stations + ")";
    return q;
}

LineQuery failureReasonsQuery(const ReportPeriod& period) {
    return ofHours(period,
                   "SELECT failure_kind, reason, sum(failures), max(latest_utc) FROM "
                   "report_failures WHERE {where} GROUP BY failure_kind, reason");
}

LineQuery hoursQuery(const ReportPeriod& period) {
    return ofHours(period,
                   "SELECT hour, sum(burns), sum(succeeded) FROM report_hours WHERE {where} "
                   "GROUP BY hour");
}

LineQuery phaseValuesQuery(const ReportPeriod& period) {
    static_assert(kPhaseNames.size() == 7);
    // The inner sum counts burns per value and the window adds these up per host and phase: 3
    // burns at 1.2 s and 2 at 1.5 s give two rows with counts 3 and 2, both with total 5.
    // PhaseSpreadBuilder needs this ORDER BY.
    return withPeriod(period, "day", 10,
                      "SELECT host, phase, seconds, sum(burns), sum(sum(burns)) OVER (PARTITION "
                      "BY host, phase) FROM report_phases WHERE {where} GROUP BY host, phase, "
                      "seconds ORDER BY host, phase, seconds");
}

}  // namespace zn417
