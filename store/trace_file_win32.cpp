// Trace appends on Windows: the file is opened for appending only, so each
// WriteFile lands at its end, and flushed before the lock is let go.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "store/file_lock.h"
#include "store/trace_file.h"
#include "store/utf8_path.h"
#include "store/windows_error.h"

namespace zn417 {

namespace {

// Owns a Win32 handle and closes it at the end of its scope, so early returns and exceptions need
// no cleanup of their own. It cannot be copied, as two owners would close the same handle twice.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null; there is then nothing
        // to close.
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

// Whether the file ends in the middle of a line (a torn last append).
bool endsInsideLine(const std::filesystem::path& file) {
    Handle reader(::CreateFileW(file.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A file that does not exist yet cannot be opened with OPEN_EXISTING; it has no torn line to
    // close off.
    if (reader.get() == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(reader.get(), &size) || size.QuadPart == 0) return false;
    LARGE_INTEGER last{};
    // Offset 2 in a file of 3 bytes. An empty file has returned above, so this is not negative.
    last.QuadPart = size.QuadPart - 1;
    char byte = '\n';
    DWORD got = 0;
    return ::SetFilePointerEx(reader.get(), last, nullptr, FILE_BEGIN) &&
           ::ReadFile(reader.get(), &byte, 1, &got, nullptr) && got == 1 && byte != '\n';
}

}  // namespace

void appendTraceLine(const std::filesystem::path& file, std::string_view line) {
    if (line.find('\n') != std::string_view::npos) {
        throw std::invalid_argument("a trace line holds no line feed");
    }
    // Declared before `out` and so destroyed after it: the file is closed before the lock goes.
    FileLock lock(lockFileFor(file));
    std::string bytes;
    // The check uses a read handle of its own, since `out` has no right to read.
    if (endsInsideLine(file)) bytes += '\n';
    bytes += line;
    bytes += '\n';
    Handle out(::CreateFileW(file.c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (out.get() == INVALID_HANDLE_VALUE) {
        failWindows(::GetLastError(), "cannot open the trace file " + pathText(file));
    }
    DWORD written = 0;
    // Success alone is not enough: fewer bytes written would leave a torn line, so the count is
    // compared too.
    if (!::WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) ||
        written != bytes.size()) {
        failWindows(::GetLastError(), "cannot append to the trace file " + pathText(file));
    }
    if (!::FlushFileBuffers(out.get())) {
        failWindows(::GetLastError(), "cannot flush the trace file " + pathText(file));
    }
}

}  // namespace zn417
