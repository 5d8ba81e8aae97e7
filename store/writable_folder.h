#pragma once
// Whether a file can be written beside another: asked before a long operation
// (a read-back) whose result would otherwise be lost at its end.
#include <filesystem>
#include <string>

namespace zn417 {

// "" when a new file can be created in the folder that holds `file` (its symbolic
// links followed); otherwise a short text naming the folder and the cause. Tried
// by creating and removing a small probe file, which also catches read-only
// mounts and access rules that a look at the permission bits would miss.
[[nodiscard]] std::string folderWriteProblem(const std::filesystem::path& file);

}  // namespace zn417
