#pragma once
// A result of the report's period with its time read: the figures work on these,
// earliest first.
#include "report/report_time.h"
#include "store/stored_result.h"

namespace zn417 {

struct TimedResult {
    const StoredResult* result = nullptr;  // owned by the caller's list of results
    ResultTime time;
};

}  // namespace zn417
