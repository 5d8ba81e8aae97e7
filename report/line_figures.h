#pragma once
// Every figure of the line report, computed once for both the HTML page and
// `zn417 report --json` by the database's own grouped queries: the report holds
// rows in numbers of stations, sockets, hours and distinct reasons, never of
// results. The report is about burns: results of other operations are left out.
#include <cstdint>
#include <optional>
#include <vector>

#include "report/chips_per_hour.h"
#include "report/failure_pareto.h"
#include "report/first_pass_yield.h"
#include "report/phase_statistics.h"
#include "report/report_period.h"
#include "store/production_db.h"
#include "store/stored_result.h"
#include "store/trace_time.h"

namespace zn417 {

struct LineFigures {
    std::optional<std::int64_t> since;  // wall clock, when the period has a start
    std::optional<std::int64_t> until;  // wall clock, when the period has an end
    std::vector<std::string> stations;  // the stations asked for; none: all
    std::optional<std::int64_t> first;  // wall clock of the earliest result, when any
    std::optional<std::int64_t> last;
    long burns = 0;            // burn results in the period
    long succeeded = 0;        // of them
    long unreadableTimes = 0;  // burn results left out: their time cannot be read
    FirstPassYield yield;
    FailurePareto failures;
    std::vector<HourCount> chipsPerHour;
    std::vector<StationPhases> phases;
    std::optional<MacPoolCounts> pool;  // none when the results came without a pool
};

// The figures of `period` from the results in `db`; `pool` is shown as given.
// Throws DbError when the database cannot be read.
LineFigures lineFiguresOf(ProductionDb& db, const ReportPeriod& period,
                          const std::optional<MacPoolCounts>& pool);

// The same for results at hand (a test's, a fuzzer's), through a scratch database.
LineFigures lineFiguresOf(const std::vector<StoredResult>& results,
                          const std::optional<MacPoolCounts>& pool,
                          std::optional<std::int64_t> since);

}  // namespace zn417
