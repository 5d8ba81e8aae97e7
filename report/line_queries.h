#pragma once
// The line report's queries: each figure grouped where the results are, the same
// SQL for SQLite and PostgreSQL ($N parameters), so that the report reads rows in
// numbers of stations, sockets, hours, reasons and phase times, never of results.
#include <string>
#include <vector>

#include "report/report_period.h"

namespace zn417 {

struct LineQuery {
    std::string sql;
    std::vector<std::string> parameters;
};

// Per socket: host, socket, burns, succeeded, latest (at_utc * 10^7 + rate of the
// latest burn), burns whose rate was lowered.
LineQuery socketBurnsQuery(const ReportPeriod& period);
// Per socket, of the chips' first attempts: host, socket, chips, succeeded.
LineQuery firstAttemptsQuery(const ReportPeriod& period);
// The time of the earliest (or latest) burn as the station gave it: local_time.
LineQuery endOfPeriodQuery(const ReportPeriod& period, bool latest);
// Burns of the stations whose time cannot be read, in any period: count.
LineQuery unreadableTimesQuery(const ReportPeriod& period);
// Per reason as given, of the failures: reason, count, latest at_utc.
LineQuery failureReasonsQuery(const ReportPeriod& period);
// Per hour of the wall clock ("YYYY-MM-DDTHH"): hour, burns, succeeded.
LineQuery hoursQuery(const ReportPeriod& period);
// Per station, phase (index of kPhaseNames) and value of the successful burns, in that
// order: host, phase, seconds, count, the count of the station's phase.
LineQuery phaseValuesQuery(const ReportPeriod& period);
// PostgreSQL's own: per station, of its successful burns, for each phase of kPhaseNames
// in order: how many ran it, the median and the 95th percentile (percentile_cont).
LineQuery phasePercentilesQuery(const ReportPeriod& period);

// latest's factor: a rate fits below it.
inline constexpr long long kRateFactor = 10000000;

}  // namespace zn417
