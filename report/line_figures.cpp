/*
 * Filters the stored results down to the burns of the period, sorts them by UTC and hands that one
 * list to each of the statistics functions. Sorting must come before them: first-pass yield and
 * the failure examples depend on the order.
 */
#include "report/line_figures.h"

#include <algorithm>

namespace zn417 {

LineFigures lineFiguresOf(const std::vector<StoredResult>& results,
                          const std::optional<MacPoolCounts>& pool,
                          std::optional<std::int64_t> since) {
    LineFigures figures;
    figures.since = since;
    figures.pool = pool;
    std::vector<TimedResult> period;
    for (const StoredResult& result : results) {
        if (result.entry.operation != "burn") continue;
        auto time = traceTimeOf(result.entry.time);
        if (!time) {
            // Counted before the check against since, because without a time nobody can tell
            // whether the burn belongs to the period.
            ++figures.unreadableTimes;
            continue;
        }
        if (since && time->wallClock < *since) continue;
        // Only a pointer to the result is kept, so results must stay in place while period is in
        // use.
        period.push_back({&result, *time});
    }
    // Earliest first: a chip's first attempt is its earliest result, on any station.
    std::stable_sort(period.begin(), period.end(),
                     [](const auto& a, const auto& b) { return a.time.utc < b.time.utc; });
    figures.burns = static_cast<long>(period.size());
    figures.succeeded = std::count_if(period.begin(), period.end(),
                                      [](const auto& r) { return r.result->entry.success; });
    if (!period.empty()) {
        // The ends are chosen by UTC but given in the wall clock of the station concerned.
        figures.first = period.front().time.wallClock;
        figures.last = period.back().time.wallClock;
    }
    figures.yield = firstPassYieldOf(period);
    figures.failures = failureParetoOf(period);
    figures.chipsPerHour = chipsPerHourOf(period);
    figures.phases = phaseStatisticsOf(period);
    return figures;
}

}  // namespace zn417
