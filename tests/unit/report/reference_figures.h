#pragma once
// The line report's figures computed from every result in memory: the reference that
// the database's summaries must equal. A chip's first attempt is its earliest of all
// results (a retry within the period of a chip first tried before it is no first
// pass); phase times are those of the days the period touches, each value kept to
// three digits from a second on, as the database keeps them.
#include <optional>
#include <vector>

#include "report/line_figures.h"
#include "unit/report/timed_result.h"

namespace zn417::reference {

// The value below which `fraction` of `values` lie, linear between the two closest
// ranks (so the median of 1, 2, 3, 4 is 2.5); 0 for no values.
double percentile(std::vector<double> values, double fraction);

LineFigures lineFiguresOf(const std::vector<StoredResult>& results,
                          const std::optional<MacPoolCounts>& pool, const ReportPeriod& period);

}  // namespace zn417::reference
