#pragma once
// Names as people sort them: digit runs by their value, so that COM2 comes before
// COM10 and /dev/ttyUSB9 before /dev/ttyUSB10.
#include <string_view>

namespace zn417 {

bool naturalLess(std::string_view a, std::string_view b);

struct NaturalLess {
    bool operator()(std::string_view a, std::string_view b) const { return naturalLess(a, b); }
};

}  // namespace zn417
