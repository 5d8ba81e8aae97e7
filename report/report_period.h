#pragma once
// Which results a line report covers: a stretch of the stations' wall clock and,
// when named, only some stations.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zn417 {

struct ReportPeriod {
    std::optional<std::int64_t> since;  // wall clock: a result at or after it is in
    std::optional<std::int64_t> until;  // wall clock: a result before it is in
    std::vector<std::string> stations;  // host names; none: every station
};

}  // namespace zn417
