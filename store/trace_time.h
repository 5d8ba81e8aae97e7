#pragma once
// The trace's local time with its offset ("2026-12-15T11:40:02+0100") as seconds
// since 1970 UTC, so that results from stations in several time zones order and
// select by one clock.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zn417 {

// nullopt for a text that is not in that form.
std::optional<std::int64_t> traceTimeSeconds(std::string_view text);

}  // namespace zn417
