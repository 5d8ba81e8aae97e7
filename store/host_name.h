#pragma once
// The station's host name, for the production trace.
#include <string>

namespace zn417 {

// "" when the system does not tell.
[[nodiscard]] std::string stationHostName();

}  // namespace zn417
