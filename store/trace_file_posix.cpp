/*
 * Appends one line to a file in a fixed order: lock, open, look at the last byte, write, flush,
 * close. The lock outlives all the other steps, so no other appender can change the file's end
 * between the look and the write.
 */
#include "store/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "store/file_lock.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {

// Reads errno, so callers save it across ::close, which may change it.
[[noreturn]] void fail(const std::filesystem::path& file, const char* what) {
    throw std::system_error(errno, std::generic_category(),
                            std::string(what) + " " + pathText(file));
}

// Whether the file ends in the middle of a line (a torn last append).
bool endsInsideLine(int fd) {
    // Moving the offset does no harm: O_APPEND puts each write at the end anyway.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size <= 0) return false;
    char last = '\n';
    return ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

}  // namespace

void appendTraceLine(const std::filesystem::path& file, std::string_view line) {
    if (line.find('\n') != std::string_view::npos) {
        throw std::invalid_argument("a trace line holds no line feed");
    }
    FileLock lock(lockFileFor(file));
    // O_RDWR rather than write-only, because endsInsideLine reads through the same descriptor.
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) fail(file, "cannot open the trace file");
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // A successful fstat on a device sets no errno, so one is supplied for the message.
        errno = EINVAL;
        fail(file, "not a regular file:");
    }
    std::string bytes;
    bytes.reserve(line.size() + 2);
    if (endsInsideLine(fd)) bytes += '\n';
    bytes += line;
    bytes += '\n';
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write may be interrupted by a signal or take only part of the bytes; the loop goes on
        // from `done`.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            fail(file, "cannot append to the trace file");
        }
        done += static_cast<std::size_t>(n);
    }
    const int synced = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0) {
        errno = err;
        fail(file, "cannot flush the trace file");
    }
}

}  // namespace zn417
