// Atomic replace on Windows: the bytes go to a new file beside the target, opened
// write-through and flushed, which then replaces the target in one move
// (MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "store/atomic_file.h"
#include "store/utf8_path.h"
#include "store/windows_error.h"

namespace zn417 {

namespace {

// Closes the handle and removes the temporary file unless released.
class TempFile {
  public:
    TempFile(HANDLE handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // The close comes first: the file was opened without sharing, so deleting it would fail while
    // the handle is open. This also cleans up when an exception unwinds; errors are ignored here.
    ~TempFile() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        if (!released_) ::DeleteFileW(path_.c_str());
    }
    HANDLE handle() const { return handle_; }
    const std::filesystem::path& path() const { return path_; }
    // Clears the handle whatever CloseHandle returns, so the destructor does not close it a second
    // time.
    bool close() {
        BOOL ok = ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return ok != FALSE;
    }
    void release() { released_ = true; }

  private:
    HANDLE handle_;
    std::filesystem::path path_;
    bool released_ = false;
};

// Returns the owner of a new, empty file. TempFile cannot be copied, so it is built directly in
// the caller's variable. The name joins process id and counter, for example ".record.tmp1234-0"
// for "record"; using the target's folder keeps the later move on one volume.
TempFile createTempBeside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path dir = target.parent_path();
    const std::wstring base = L"." + target.filename().wstring() + L".tmp";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path temp = dir / (base + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                            std::to_wstring(counter.fetch_add(1)));
        HANDLE handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return TempFile(handle, temp);
        DWORD error = ::GetLastError();
        // Two codes can mean that the name is taken; those go on to the next number, up to 100
        // tries, while anything else, such as a missing folder, fails at once.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            failWindows(error, "cannot create a temporary file for " + pathText(target));
        }
    }
    failWindows(ERROR_FILE_EXISTS, "cannot create a temporary file for " + pathText(target));
}

}  // namespace

// Follows links one hop at a time, so that the move later replaces the final file and not the
// link. The loop looks at up to 41 paths: a chain of 40 links still reaches its file, a 41st link
// ends in ELOOP.
std::filesystem::path resolveWriteTarget(const std::filesystem::path& path) {
    constexpr int kMaxLinks = 40;
    std::filesystem::path target = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(target, ec);
        // Checked before ec, since a missing file may come with an error code too and is a valid
        // target for a new file.
        if (status.type() == std::filesystem::file_type::not_found) return target;
        if (ec) throw std::system_error(ec, "cannot write " + pathText(path));
        if (status.type() == std::filesystem::file_type::regular) return target;
        if (status.type() == std::filesystem::file_type::directory) {
            throw std::system_error(EISDIR, std::generic_category(),
                                    "cannot write " + pathText(path));
        }
        if (status.type() != std::filesystem::file_type::symlink) {
            throw std::runtime_error("cannot write " + pathText(path) + ": not a regular file");
        }
        const std::filesystem::path next = std::filesystem::read_symlink(target);
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    throw std::system_error(ELOOP, std::generic_category(), "cannot write " + pathText(path));
}

void writeFileAtomically(const std::filesystem::path& requested, std::string_view bytes) {
    const std::filesystem::path path = resolveWriteTarget(requested);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        throw std::system_error(EISDIR, std::generic_category(), "cannot write " + pathText(path));
    }
    // a read-only file is refused, as an ordinary open for writing would refuse it
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) {
        failWindows(ERROR_ACCESS_DENIED, "cannot write " + pathText(path));
    }

    TempFile temp = createTempBeside(path);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // becomes 1, 1 and 0.5.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        // A call that succeeds but writes nothing counts as a failure; otherwise the loop might
        // never end.
        if (!::WriteFile(temp.handle(), data, chunk, &written, nullptr) || written == 0) {
            failWindows(::GetLastError(), "cannot write " + pathText(path));
        }
        data += written;
        left -= written;
    }
    if (!::FlushFileBuffers(temp.handle()))
        failWindows(::GetLastError(), "cannot write " + pathText(path));
    // The handle must be closed before the move: it was opened without sharing, and MoveFileExW
    // could not rename the file while it is open.
    if (!temp.close()) failWindows(::GetLastError(), "cannot write " + pathText(path));
    // A reader that has the target open (another process reading the record, a virus
    // scanner, an indexer; under wine any open handle) makes the replace fail for a
    // moment: try again for up to a second before giving up.
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(temp.path().c_str(), path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            break;
        }
        const DWORD error = ::GetLastError();
        const bool busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        // The first try and 100 more, 10 ms apart, make about one second; a lasting denial is
        // therefore reported only after that wait.
        if (!busy || attempt >= 100) failWindows(error, "cannot replace " + pathText(path));
        ::Sleep(10);
    }
    // The temporary name no longer exists after the move, so the destructor must not delete by it.
    temp.release();
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    writeFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace zn417
