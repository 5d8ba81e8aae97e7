#pragma once
// The lines of record.txt: "[2024-05-17] Success:12 Fail:1".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zn417 {

// The line with each of `separators` turned into a blank, split at runs of
// white space.
[[nodiscard]] std::vector<std::string_view> splitRecordLine(std::string_view line,
                                                            std::string_view separators);

// A count as the tool writes it: decimal digits only (at most 18, so that
// adding one cannot overflow).
[[nodiscard]] std::optional<std::uint64_t> parseRecordCount(std::string_view piece);

struct RecordCounts {
    std::uint64_t success = 0;
    std::uint64_t fail = 0;
};

// A line that counts in the totals: five pieces once "[", "]" and ":" are
// blanks, the third and fifth being counts. Other lines give no value.
[[nodiscard]] std::optional<RecordCounts> countedRecordLine(std::string_view line);

// "[%Y-%m-%d]" of the local date now.
[[nodiscard]] std::string localDateTag();

// "<tag> Success:<s> Fail:<f>", without a line end.
[[nodiscard]] std::string formatRecordLine(std::string_view tag, std::string_view success,
                                           std::string_view fail);

}  // namespace zn417
