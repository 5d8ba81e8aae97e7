#include <windows.h>

#include "store/file_bytes.h"
#include "store/utf8_path.h"
#include "store/windows_error.h"

namespace zn417 {

std::string readFileBytes(const std::filesystem::path& path) {
    // Windows refuses to open a folder at all; say what POSIX says when reading one
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        throw std::system_error(EISDIR, std::generic_category(), "cannot read " + pathText(path));
    }
    // FILE_SHARE_DELETE: a writer may replace the file (rename over it) while we read,
    // as on POSIX; without it another process's atomic write fails with "access denied"
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        failWindows(::GetLastError(), "cannot open " + pathText(path));
    std::string bytes;
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            DWORD error = ::GetLastError();
            ::CloseHandle(file);
            failWindows(error, "cannot read " + pathText(path));
        }
        if (n == 0) break;
        bytes.append(buffer, n);
    }
    ::CloseHandle(file);
    return bytes;
}

}  // namespace zn417
