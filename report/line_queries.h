#pragma once
// The line report's queries over the summaries the database keeps as results arrive
// (store/report_summaries.h): the same SQL for SQLite and PostgreSQL ($N parameters),
// rows in numbers of stations, sockets, hours, reasons and phase values, never of
// results. A period is taken in whole hours of the stations' clocks.
#include <string>
#include <vector>

#include "report/report_period.h"

namespace zn417 {

struct LineQuery {
    std::string sql;
    std::vector<std::string> parameters;
};

// Per socket: host, socket, burns, succeeded, latest (at_utc * 10^7 + rate of the
// latest burn), burns whose rate was lowered, first attempts, of them succeeded.
LineQuery socketBurnsQuery(const ReportPeriod& period);
// The local_time of the period's earliest (or latest) burn.
LineQuery endOfPeriodQuery(const ReportPeriod& period, bool latest);
// Burns of the stations whose time cannot be read, in any period: count.
LineQuery unreadableTimesQuery(const ReportPeriod& period);
// Per reason as given, of the failures: reason, count, latest at_utc.
LineQuery failureReasonsQuery(const ReportPeriod& period);
// Per hour of the wall clock ("YYYY-MM-DDTHH"): hour, burns, succeeded.
LineQuery hoursQuery(const ReportPeriod& period);
// Per station, phase (index of kPhaseNames) and value of the successful burns of the
// days the period touches, in that order: host, phase, seconds, count, the count of
// the station's phase.
LineQuery phaseValuesQuery(const ReportPeriod& period);

// latest's factor: a rate fits below it.
inline constexpr long long kRateFactor = 10000000;

}  // namespace zn417
