#pragma once
// The line report's figures computed from every result of the period in memory, as
// the report first did: the reference that the database's queries must equal.
#include <optional>
#include <vector>

#include "report/line_figures.h"
#include "unit/report/timed_result.h"

namespace zn417::reference {

// The value below which `fraction` of `values` lie, linear between the two closest
// ranks (so the median of 1, 2, 3, 4 is 2.5); 0 for no values.
double percentile(std::vector<double> values, double fraction);

LineFigures lineFiguresOf(const std::vector<StoredResult>& results,
                          const std::optional<MacPoolCounts>& pool,
                          std::optional<std::int64_t> since);

}  // namespace zn417::reference
