#pragma once
// How long a write-back of a chip's kept areas may take, from its start to the
// chip's last confirmation: the resynchronisation, the chip's WIFI_MAC1 checked again,
// meta mode, every area, their read-back and the retries.
// A stop waits this long for a write-back under way rather than cutting it.
#include <chrono>

namespace zn417 {

inline constexpr auto kKeptAreaWriteBackBound = std::chrono::seconds(150);

}  // namespace zn417
