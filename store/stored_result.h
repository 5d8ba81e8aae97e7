#pragma once
// One chip's result as the production database keeps it, and the MAC pool's
// counts: what a station writes and what the line report reads back.
#include <cstdint>
#include <string>

#include "store/trace_line.h"

namespace zn417 {

// A trace entry with the identity that makes its delivery idempotent: a result
// delivered twice (a retry after a lost answer) is stored once.
struct StoredResult {
    std::string id;  // unique per result, made where the result is counted
    TraceEntry entry;
};

// How the addresses of the second-MAC pool stand.
struct MacPoolCounts {
    std::uint64_t free = 0;
    std::uint64_t reserved = 0;  // taken for a chip, not yet confirmed in its eFuse
    std::uint64_t burned = 0;
    std::uint64_t quarantined = 0;  // maybe partly in a chip: never handed out again
};

}  // namespace zn417
