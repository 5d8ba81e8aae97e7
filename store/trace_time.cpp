#include "store/trace_time.h"

#include <charconv>

namespace zn417 {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool number(std::string_view text, std::size_t at, std::size_t length, int& value) {
    if (at + length > text.size()) return false;
    const char* first = text.data() + at;
    for (std::size_t i = 0; i < length; ++i)
        if (first[i] < '0' || first[i] > '9') return false;
    return std::from_chars(first, first + length, value).ec == std::errc{};
}

}  // namespace

std::optional<std::int64_t> traceTimeSeconds(std::string_view t) {
    int year, month, day, hour, minute, second, offsetHours, offsetMinutes;
    if (t.size() != 24 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
        t[16] != ':' || (t[19] != '+' && t[19] != '-'))
        return std::nullopt;
    if (!number(t, 0, 4, year) || !number(t, 5, 2, month) || !number(t, 8, 2, day) ||
        !number(t, 11, 2, hour) || !number(t, 14, 2, minute) || !number(t, 17, 2, second) ||
        !number(t, 20, 2, offsetHours) || !number(t, 22, 2, offsetMinutes))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const std::int64_t offset = (offsetHours * 60 + offsetMinutes) * 60 * (t[19] == '-' ? -1 : 1);
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second - offset;
}

}  // namespace zn417
