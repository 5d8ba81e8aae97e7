#pragma once
// An exclusive lock shared by every process on the station (the window and any
// number of command lines), held while the object lives. It guards a
// read-modify-write of a file that is replaced by renames, so it locks a lock
// file of its own beside that file rather than the file itself.
// Platform code: file_lock_posix.cpp (flock), file_lock_win32.cpp (LockFileEx).
#include <chrono>
#include <filesystem>

namespace zn417 {

class FileLock {
  public:
    // Creates `lockFile` if needed and waits up to `patience` for the lock.
    // Throws std::system_error (naming the file) when it cannot be created or
    // another process holds the lock for longer than that.
    explicit FileLock(const std::filesystem::path& lockFile,
                      std::chrono::milliseconds patience = std::chrono::seconds(10));
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// The lock file that guards `file`: "<file>.lock" beside it.
[[nodiscard]] inline std::filesystem::path lockFileFor(const std::filesystem::path& file) {
    std::filesystem::path lock = file;
    lock += ".lock";
    return lock;
}

}  // namespace zn417
