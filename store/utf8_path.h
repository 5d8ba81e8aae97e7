#pragma once
// Paths and UTF-8 text. Every name the tool handles (command-line arguments, settings
// values, messages) is UTF-8; on Windows a path built from a narrow string would be
// read in the system's ANSI code page instead, so names cross into paths through here.
#include <filesystem>
#include <string>
#include <string_view>

namespace zn417 {

[[nodiscard]] std::filesystem::path utf8Path(std::string_view text);
[[nodiscard]] std::string pathText(const std::filesystem::path& path);

}  // namespace zn417
