#pragma once
// How long a chip's phases take per station: median and 95th percentile of each
// phase and of the whole, over the station's successful burns (a failed burn's
// phases end early and would pull the figures down). A phase that did not run (0 s:
// no kept areas, no verify) is left out of that phase's figures.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report/timed_result.h"

namespace zn417 {

inline constexpr std::array<std::string_view, 7> kPhaseNames = {
    "sync", "backup", "erase", "transfer", "restore", "verify", "total"};

struct PhaseSpread {
    std::size_t count = 0;  // burns in which the phase ran
    double median = 0.0;    // seconds
    double p95 = 0.0;
};

struct StationPhases {
    std::string host;
    long burns = 0;                                      // successful burns
    std::array<PhaseSpread, kPhaseNames.size()> phases;  // in the order of kPhaseNames
};

// The value below which `fraction` of `values` lie, linear between the two closest
// ranks (so the median of 1, 2, 3, 4 is 2.5); 0 for no values.
double percentile(std::vector<double> values, double fraction);

// Stations in natural order of their host names.
std::vector<StationPhases> phaseStatisticsOf(const std::vector<TimedResult>& results);

}  // namespace zn417
