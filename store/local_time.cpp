#include "store/local_time.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace zn417 {

namespace {

// The local time's offset from UTC as "+hhmm", computed rather than asked of strftime:
// Windows' C runtime writes the zone's name for %z ("Greenwich Standard Time"), which
// no reader of a result's time takes.
std::string utcOffsetText(const std::tm& local, std::time_t now) {
    using namespace std::chrono;
    const sys_days date = year(local.tm_year + 1900) /
                          month(static_cast<unsigned>(local.tm_mon + 1)) /
                          day(static_cast<unsigned>(local.tm_mday));
    const long long wallClock = date.time_since_epoch().count() * 86400LL + local.tm_hour * 3600LL +
                                local.tm_min * 60LL + local.tm_sec;
    const long long offset = wallClock - static_cast<long long>(now);
    const long long minutes = (offset < 0 ? -offset + 30 : offset + 30) / 60;
    return fmt::format("{}{:02}{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace

std::string localTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // %z becomes the offset itself before strftime sees the format
    std::string expanded;
    for (const char* c = format; *c != '\0'; ++c) {
        if (c[0] == '%' && c[1] == 'z') {
            expanded += utcOffsetText(local, now);
            ++c;
        } else if (c[0] == '%' && c[1] != '\0') {
            expanded += c[0];
            expanded += *++c;
        } else {
            expanded += *c;
        }
    }
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, expanded.c_str(), &local);
    return std::string(text, n);
}

}  // namespace zn417
