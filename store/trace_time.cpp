/*
 * Converts between time texts and seconds since 1970; the offset in the text alone relates local
 * time to UTC. Each parsing helper reads a fixed part of the text and reports malformed input
 * instead of guessing. traceTimeOf needs day, clock and offset and gives both UTC and wall clock,
 * while wallClockOf takes a day, with or without a clock, and no offset. wallClockText goes the
 * other way, to the minute.
 */
#include "store/trace_time.h"

#include <fmt/format.h>

#include <chrono>

namespace zn417 {

namespace {

// Digits at text[at, at + count) as a number; -1 when one is no digit.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    // Refusing a range past the end lets callers index the text once their digits are found. They
    // ask for at most four digits, so the int cannot overflow.
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<std::int64_t> dayOf(std::string_view text) {
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    // The digit checks come first: they prove at least 10 characters, so text[4] and text[7]
    // exist.
    if (year < 0 || month < 0 || day < 0 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // Refuses days the calendar lacks, such as 2023-02-29.
    if (!date.ok()) return std::nullopt;
    // 1970-01-02 is day 1 and gives 86400.
    return std::chrono::sys_days(date).time_since_epoch().count() * std::int64_t{86400};
}

// "HH:MM" at `at`, with ":SS" when `seconds` (60 for a leap second); nothing when out
// of range.
std::optional<std::int64_t> clockOf(std::string_view text, std::size_t at, bool seconds) {
    const int hour = digitsAt(text, at, 2);
    const int minute = digitsAt(text, at + 3, 2);
    const int second = seconds ? digitsAt(text, at + 6, 2) : 0;
    if (hour < 0 || minute < 0 || second < 0 || text[at + 2] != ':' ||
        (seconds && text[at + 5] != ':') || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // Second 60 runs into the next minute: 23:59:60 gives 86400, the next midnight.
    return hour * 3600 + minute * 60 + second;
}

// "+hhmm", "+hh:mm" or "Z" as seconds east of UTC.
std::optional<std::int64_t> offsetOf(std::string_view text) {
    if (text == "Z") return 0;
    if (text.size() != 5 && text.size() != 6) return std::nullopt;
    if (text[0] != '+' && text[0] != '-') return std::nullopt;
    // Six characters mean the colon form, which moves the minutes from index 3 to 4.
    const bool colon = text.size() == 6;
    if (colon && text[3] != ':') return std::nullopt;
    const int hours = digitsAt(text, 1, 2);
    const int minutes = digitsAt(text, colon ? 4 : 3, 2);
    if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59) return std::nullopt;
    const std::int64_t seconds = hours * 3600 + minutes * 60;
    // "-0130" is 3600 + 1800 seconds, negated to -5400.
    return text[0] == '-' ? -seconds : seconds;
}

}  // namespace

std::optional<TraceTime> traceTimeOf(std::string_view text) {
    constexpr std::size_t kClockEnd = 19;  // YYYY-MM-DDTHH:MM:SS
    if (text.size() <= kClockEnd || text[10] != 'T') return std::nullopt;
    auto day = dayOf(text);
    auto clock = clockOf(text, 11, true);
    auto offset = offsetOf(text.substr(kClockEnd));
    if (!day || !clock || !offset) return std::nullopt;
    const std::int64_t wallClock = *day + *clock;
    // East of UTC the clock is ahead, so the offset is subtracted: 1970-01-02T01:00:00+0100 has
    // wall clock 90000 and UTC 86400.
    return TraceTime{wallClock - *offset, wallClock};
}

std::optional<std::int64_t> traceTimeSeconds(std::string_view text) {
    auto time = traceTimeOf(text);
    if (!time) return std::nullopt;
    return time->utc;
}

std::optional<std::int64_t> wallClockOf(std::string_view text) {
    auto day = dayOf(text);
    if (!day) return std::nullopt;
    if (text.size() == 10) return *day;
    // dayOf has proved 10 characters and length 10 has returned, so text[10] exists. Length 16 is
    // a clock without seconds, 19 one with them.
    if (text[10] != 'T' || (text.size() != 16 && text.size() != 19)) return std::nullopt;
    auto clock = clockOf(text, 11, text.size() == 19);
    if (!clock) return std::nullopt;
    return *day + *clock;
}

std::string wallClockText(std::int64_t wallClock) {
    // Rounds down, where plain division rounds toward zero: -1 gives day -1 and second 86399, so
    // 1969-12-31T23:59.
    const std::int64_t days = wallClock >= 0 ? wallClock / 86400 : (wallClock - 86399) / 86400;
    const std::int64_t seconds = wallClock - days * 86400;
    const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days))};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       seconds / 3600, seconds % 3600 / 60);
}

}  // namespace zn417
