#pragma once
// A result of the report's period with its time read: the figures work on these,
// earliest first.
#include "store/stored_result.h"
#include "store/trace_time.h"

namespace zn417 {

struct TimedResult {
    const StoredResult* result = nullptr;  // owned by the caller's list of results
    TraceTime time;
};

}  // namespace zn417
