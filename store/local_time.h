#pragma once
// The local time now, formatted with strftime: the one place that asks the
// platform for local time (the record's day, the trace's time, backup names).
#include <string>

namespace zn417 {

[[nodiscard]] std::string localTimeText(const char* format);

}  // namespace zn417
