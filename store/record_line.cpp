/*
 * Takes the lines of record.txt apart and puts them together. countedRecordLine splits a line and
 * parses two of its pieces as counts; formatRecordLine writes the same layout from texts that are
 * ready made.
 */
#include "store/record_line.h"
#include "store/local_time.h"

#include <charconv>
#include <ctime>

#include "store/text_util.h"

namespace zn417 {

// The pieces are views into `line`, so its text must outlive them.
std::vector<std::string_view> splitRecordLine(std::string_view line, std::string_view separators) {
    std::vector<std::string_view> pieces;
    const auto isSeparator = [&](char c) {
        return isBlank(c) || separators.find(c) != std::string_view::npos;
    };
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSeparator(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isSeparator(line[i])) ++i;
        if (i > start) pieces.push_back(line.substr(start, i - start));
    }
    return pieces;
}

std::optional<std::uint64_t> parseRecordCount(std::string_view piece) {
    // Eighteen nines stay far below the limit of 64 bits.
    if (piece.empty() || piece.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // from_chars stops at the first non-digit, so "12x" ends early and is refused.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

std::optional<RecordCounts> countedRecordLine(std::string_view line) {
    // "[2024-05-17] Success:12 Fail:1" gives 2024-05-17, Success, 12, Fail, 1; the words
    // themselves are not compared.
    const auto pieces = splitRecordLine(line, "[]:");
    if (pieces.size() != 5) return std::nullopt;
    const auto success = parseRecordCount(pieces[2]);
    const auto fail = parseRecordCount(pieces[4]);
    if (!success || !fail) return std::nullopt;
    return RecordCounts{*success, *fail};
}

std::string localDateTag() {
    return localTimeText("[%Y-%m-%d]");
}

std::string formatRecordLine(std::string_view tag, std::string_view success,
                             std::string_view fail) {
    std::string line(tag);
    line += " Success:";
    line += success;
    line += " Fail:";
    line += fail;
    return line;
}

}  // namespace zn417
