/*
 * Holds an exclusive lock on a file for as long as the FileLock object lives. The constructor
 * opens or creates the file, then retries the lock until it gets it or the patience runs out. A
 * failed attempt closes the handle and throws, so the destructor runs only for an object that owns
 * both the handle and the lock.
 */
#include <windows.h>

#include <system_error>
#include <thread>

#include "store/file_lock.h"
#include "store/utf8_path.h"
#include "store/windows_error.h"

namespace zn417 {

FileLock::FileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds patience) {
    HANDLE handle = ::CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failWindows(::GetLastError(), "cannot open the lock file " + pathText(lockFile));
    }
    // Polled rather than blocking, so that a process that hangs with the lock
    // cannot hang us too.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        OVERLAPPED whole{};
        // One byte at offset 0 is locked, which works on an empty file too. The try comes before
        // the deadline check, so a patience of zero still gets one attempt.
        if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                         &whole)) {
            handle_ = handle;
            return;
        }
        // Fetched before CloseHandle, which may overwrite the thread's last error.
        const DWORD error = ::GetLastError();
        if (error != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= deadline) {
            ::CloseHandle(handle);
            if (error == ERROR_LOCK_VIOLATION) {
                throw std::system_error(EWOULDBLOCK, std::generic_category(),
                                        pathText(lockFile) + " is held by another process");
            }
            failWindows(error, "cannot lock " + pathText(lockFile));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

FileLock::~FileLock() {
    ::CloseHandle(static_cast<HANDLE>(handle_));  // releases the lock
}

}  // namespace zn417
