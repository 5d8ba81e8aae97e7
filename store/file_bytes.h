#pragma once
// Whole-file reads for the small text files of the working directory.
#include <filesystem>
#include <string>

namespace zn417 {

// The file's bytes. Throws std::system_error whose text names the file and
// the cause (missing, a folder, no permission, ...).
[[nodiscard]] std::string readFileBytes(const std::filesystem::path& path);

}  // namespace zn417
