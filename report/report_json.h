#pragma once
// The line report's figures as JSON: what `zn417 report --json` prints for a line's
// own systems, and the data the HTML page draws its charts from.
#include <nlohmann/json.hpp>

#include "report/line_figures.h"

namespace zn417 {

nlohmann::ordered_json reportJson(const LineFigures& figures);

}  // namespace zn417
