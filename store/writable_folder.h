#pragma once
// Whether a file can be written beside another: asked before a long operation
// (a read-back) whose result would otherwise be lost at its end.
#include <filesystem>

#include "store/failure.h"

namespace zn417 {

// None when a new file can be created in the folder that holds `file` (its symbolic
// links followed); otherwise why not, naming the folder. Tried
// by creating and removing a small probe file, which also catches read-only
// mounts and access rules that a look at the permission bits would miss.
[[nodiscard]] Failure folderWriteProblem(const std::filesystem::path& file);

}  // namespace zn417
