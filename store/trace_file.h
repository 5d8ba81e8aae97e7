#pragma once
// The production trace: a file of JSON lines that every process on the station
// appends to. An append holds the station-wide lock of the file, goes out in one
// write and is flushed to disk before it returns, so concurrent writers never
// mix their lines and a crash leaves each line whole or absent. A line left torn
// by a power loss is closed off by the next append, which starts on a new line.
#include <filesystem>
#include <string_view>

namespace zn417 {

// Appends `line` (without its line end) and a line feed to `file`, creating it.
// Throws std::system_error naming the file; a line with a line feed of its own
// is refused with std::invalid_argument.
void appendTraceLine(const std::filesystem::path& file, std::string_view line);

}  // namespace zn417
