#pragma once
// Times of the production trace. A result's time is the station's local time with its
// offset from UTC ("2026-12-15T11:40:02+0100"): results from stations in several time
// zones order and select by the instant (UTC), and are shown and bucketed by the
// station's own wall clock, which is what the line's people read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zn417 {

struct TraceTime {
    std::int64_t utc = 0;        // seconds since 1970-01-01 UTC
    std::int64_t wallClock = 0;  // the station's wall clock, as seconds since 1970 as if UTC
};

// A result's time; nullopt when it is not YYYY-MM-DDTHH:MM:SS with an offset (+hhmm,
// +hh:mm or Z).
[[nodiscard]] std::optional<TraceTime> traceTimeOf(std::string_view text);

// The instant alone, as seconds since 1970 UTC.
[[nodiscard]] std::optional<std::int64_t> traceTimeSeconds(std::string_view text);

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS]", a wall-clock time without offset (what
// `zn417 report --since` takes), as seconds as if UTC; nullopt when it is neither.
[[nodiscard]] std::optional<std::int64_t> wallClockOf(std::string_view text);

// A wall-clock time as "YYYY-MM-DDTHH:MM".
[[nodiscard]] std::string wallClockText(std::int64_t wallClock);

}  // namespace zn417
