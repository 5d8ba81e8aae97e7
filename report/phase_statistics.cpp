/*
 * Collects the phase durations of successful burns per station and reduces each phase's list to a
 * count, a median and a 95th percentile. Values stay matched to phases by array index alone, from
 * secondsOf through to the output.
 */
#include "report/phase_statistics.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "report/natural_order.h"

namespace zn417 {

namespace {

using PhaseValues = std::array<std::vector<double>, kPhaseNames.size()>;

// The order must follow kPhaseNames, with the sum last, since callers pair names and values by
// index.
std::array<double, kPhaseNames.size()> secondsOf(const PhaseTimes& p) {
    const double total = p.sync + p.backup + p.erase + p.transfer + p.restore + p.verify;
    return {p.sync, p.backup, p.erase, p.transfer, p.restore, p.verify, total};
}

PhaseSpread spreadOf(const std::vector<double>& values) {
    return {values.size(), percentile(values, 0.5), percentile(values, 0.95)};
}

}  // namespace

// Takes its own copy because it sorts. fraction must lie in 0 to 1, or the indexes leave the
// vector.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // For 1, 2, 3, 4 and 0.95 the rank is 2.85, so the result is 3 + 0.85 * (4 - 3) = 3.85.
    const double rank = fraction * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(rank));
    // Keeps the upper index in range for a single value or a fraction of 1.
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (rank - static_cast<double>(below)) * (values[above] - values[below]);
}

std::vector<StationPhases> phaseStatisticsOf(const std::vector<TimedResult>& results) {
    std::map<std::string, std::pair<long, PhaseValues>, NaturalLess> stations;
    for (const TimedResult& timed : results) {
        const TraceEntry& e = timed.result->entry;
        if (!e.success) continue;
        auto& [burns, values] = stations[e.host];
        ++burns;
        const auto seconds = secondsOf(e.phases);
        for (std::size_t k = 0; k < seconds.size(); ++k) {
            // A NaN would also break the ordering that std::sort needs. A phase's count can thus
            // be lower than the station's burns.
            if (std::isfinite(seconds[k]) && seconds[k] > 0.0) values[k].push_back(seconds[k]);
        }
    }
    std::vector<StationPhases> out;
    for (const auto& [host, station] : stations) {
        StationPhases phases{host, station.first, {}};
        for (std::size_t k = 0; k < kPhaseNames.size(); ++k)
            phases.phases[k] = spreadOf(station.second[k]);
        out.push_back(std::move(phases));
    }
    return out;
}

}  // namespace zn417
