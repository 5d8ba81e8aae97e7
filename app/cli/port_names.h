#pragma once
// Port names as the operator gives them: one device may hide behind two names
// (a link and its target), and one chip must never be driven twice.
#include <optional>
#include <string>
#include <vector>

namespace zn417::cli {

// "A and B name the same port" for the first device given twice (by the same
// name or by two names of one device); nullopt when every port is distinct.
std::optional<std::string> repeatedPort(const std::vector<std::string>& names);

}  // namespace zn417::cli
