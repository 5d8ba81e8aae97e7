#pragma once
// The line report as one HTML file that opens with no network and nothing beside it:
// summary figures, tables and uPlot charts of first-pass yield per station and per
// socket, the failure reasons' Pareto, chips per hour, phase times and the MAC pool,
// uPlot and the page's own script and style inlined.
#include <string>

#include "report/line_figures.h"

namespace zn417 {

// `generatedAt` is shown as the time the report was made.
std::string reportHtml(const LineFigures& figures, const std::string& generatedAt);

}  // namespace zn417
