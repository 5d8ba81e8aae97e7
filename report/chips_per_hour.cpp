/*
 * Tallies results per wall-clock hour in an ordered map, then adds empty neighbours around the
 * hours that occur and flattens them all into a vector.
 */
#include "report/chips_per_hour.h"

#include <map>

namespace zn417 {

namespace {

constexpr std::int64_t kHour = 3600;

std::int64_t hourOf(std::int64_t wallClock) {
    // The remainder keeps the dividend's sign: -1 leaves -1, raised to 3599, so its hour starts at
    // -3600 and not at 0.
    const std::int64_t into = wallClock % kHour;
    return wallClock - (into < 0 ? into + kHour : into);
}

}  // namespace

std::vector<HourCount> chipsPerHourOf(const std::vector<TimedResult>& results) {
    std::map<std::int64_t, HourCount> hours;
    for (const TimedResult& timed : results) {
        const std::int64_t hour = hourOf(timed.time.wallClock);
        HourCount& count = hours[hour];
        count.hour = hour;
        ++(timed.result->entry.success ? count.succeeded : count.failed);
    }
    // Walking one map while adding to its copy keeps added neighbours from gaining neighbours
    // themselves; try_emplace leaves counted hours untouched.
    std::map<std::int64_t, HourCount> framed = hours;
    for (const auto& [hour, count] : hours) {
        framed.try_emplace(hour - kHour, HourCount{hour - kHour, 0, 0});
        framed.try_emplace(hour + kHour, HourCount{hour + kHour, 0, 0});
    }
    std::vector<HourCount> out;
    for (const auto& [hour, count] : framed) out.push_back(count);
    return out;
}

}  // namespace zn417
