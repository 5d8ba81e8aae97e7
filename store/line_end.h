#pragma once

#include <string_view>

namespace zn417 {

// The line end of the files an operator opens in an editor (download_cfg.ini,
// record.txt): CR LF on Windows, as its editors write them, LF elsewhere. Both
// are read on every platform.
#ifdef _WIN32
inline constexpr std::string_view kFileLineEnd = "\r\n";
#else
inline constexpr std::string_view kFileLineEnd = "\n";
#endif

}  // namespace zn417
