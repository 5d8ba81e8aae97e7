/*
 * Formats the current local time through strftime; a result that does not fit the 64-byte buffer
 * comes back empty.
 */
#include "store/local_time.h"

#include <ctime>

namespace zn417 {

std::string localTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

}  // namespace zn417
