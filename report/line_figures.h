#pragma once
// Every figure of the line report, computed once from the results (and the MAC
// pool's counts) for both the HTML page and `zn417 report --json`. The report is
// about burns: results of other operations are left out.
#include <cstdint>
#include <optional>
#include <vector>

#include "report/chips_per_hour.h"
#include "report/failure_pareto.h"
#include "report/first_pass_yield.h"
#include "report/phase_statistics.h"
#include "store/stored_result.h"

namespace zn417 {

struct LineFigures {
    std::optional<std::int64_t> since;  // wall clock, when the period has a start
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

// `since` on the stations' wall clock (a result at or after it is in the period).
LineFigures lineFiguresOf(const std::vector<StoredResult>& results,
                          const std::optional<MacPoolCounts>& pool,
                          std::optional<std::int64_t> since);

}  // namespace zn417
