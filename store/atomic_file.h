#pragma once
// Every file the tool writes (settings, record, read-back) goes through here:
// the bytes go to a temporary file beside the target, are flushed to disk and
// renamed over the target, so a crash or a full disk never leaves a truncated
// file behind. A symbolic link is followed: its target is replaced in its own
// folder and the link stays. A target that exists and is not a regular file (a
// device, a FIFO, a folder) is refused.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace zn417 {

// The file that a write to `path` replaces: `path` with its symbolic links
// followed (a link to a file that does not exist yet gives that file). Throws
// std::runtime_error naming the file when the target exists and is not a
// regular file, or the links do not end.
[[nodiscard]] std::filesystem::path resolveWriteTarget(const std::filesystem::path& path);

// Replaces the content of `path` with `bytes`. Throws std::system_error (its
// text names the file and the cause) and leaves an existing file untouched
// when anything fails. An existing file that we may not write is refused
// rather than replaced, as an ordinary open for writing would.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace zn417
