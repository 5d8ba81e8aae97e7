#pragma once
// Win32 file errors as std::system_error of the generic category, so that callers and
// messages see the same causes as on POSIX ("No such file or directory", "Permission
// denied", "No space left on device"). For the *_win32.cpp files only.
#ifndef _WIN32
#error "windows_error.h is for Windows builds"
#endif
#include <windows.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace zn417 {

[[nodiscard]] inline int errnoFromWindows(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        default:
            return EIO;
    }
}

[[noreturn]] inline void failWindows(DWORD error, const std::string& what) {
    throw std::system_error(errnoFromWindows(error), std::generic_category(), what);
}

}  // namespace zn417
