/*
 * Sorts hourly counts by hour through a map and adds zero counts for missing neighbours.
 */
#include "report/chips_per_hour.h"

#include <map>

namespace zn417 {

namespace {

constexpr std::int64_t kHour = 3600;

}  // namespace

std::vector<HourCount> framedHours(const std::vector<HourCount>& hours) {
    std::map<std::int64_t, HourCount> framed;
    for (const HourCount& count : hours) framed[count.hour] = count;
    // All real counts go in first, because try_emplace leaves an hour that is already there
    // unchanged.
    for (const HourCount& count : hours) {
        framed.try_emplace(count.hour - kHour, HourCount{count.hour - kHour, 0, 0});
        framed.try_emplace(count.hour + kHour, HourCount{count.hour + kHour, 0, 0});
    }
    std::vector<HourCount> out;
    for (const auto& [hour, count] : framed) out.push_back(count);
    return out;
}

}  // namespace zn417
