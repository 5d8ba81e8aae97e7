#pragma once
// Chips per hour over the period: every result (a chip put in and burned, or
// failed) in the hour of the station's wall clock it ended in.
#include <cstdint>
#include <vector>

namespace zn417 {

struct HourCount {
    std::int64_t hour = 0;  // the hour's start on the stations' wall clock (TraceTime)
    long succeeded = 0;
    long failed = 0;
};

// The hours with results (in any order, one entry each), in order, each framed by
// its neighbours (with their results or none) so that a line drawn through them
// falls to 0 where work paused; hours far from any result are left out, so a long
// period costs nothing.
std::vector<HourCount> framedHours(const std::vector<HourCount>& hours);

}  // namespace zn417
