#pragma once
// The production trace read back: every result line as the result the database
// would hold. A line that is no result line (one torn by a power loss, JSON that
// lacks the day, the port, the operation or the result) is counted as unreadable and
// otherwise passed over.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/stored_result.h"

namespace zn417 {

struct TraceFileResults {
    std::vector<StoredResult> results;
    long unreadable = 0;  // lines that are no result line
};

// One line (without its line end); nothing when it is no result line. Numbers that
// are not numbers, and phase times that are negative or not finite, read as 0.
[[nodiscard]] std::optional<StoredResult> storedResultOfTraceLine(std::string_view line);

// Hands every result line of `file` to `result` as it is read, each with the id
// "FILE:LINE", holding one line at a time (a line past 1 MiB is no result line and
// is skipped unread). Gives the number of lines that are no result line. Throws
// std::runtime_error "cannot read trace file \"FILE\"".
[[nodiscard]] long forEachTraceResult(const std::string& file,
                                      const std::function<void(StoredResult&&)>& result);

// Every result line of `file`, as forEachTraceResult reads them.
[[nodiscard]] TraceFileResults readTraceFile(const std::string& file);

}  // namespace zn417
