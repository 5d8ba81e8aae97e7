#pragma once
// Console lines (standard output). Whole lines are written under one lock so
// that eight jobs printing at once never interleave within a line.
#include <string_view>

namespace zn417 {

void consoleLine(std::string_view line);

}  // namespace zn417
