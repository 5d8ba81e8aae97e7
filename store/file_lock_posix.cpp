#include "store/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace zn417 {

FileLock::FileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds patience) {
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot open the lock file " + lockFile.string());
    }
    // flock belongs to the open file, so threads of one process exclude each
    // other as well as other processes do. Polled rather than blocking, so that
    // a process that hangs with the lock cannot hang us too.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
        const int err = errno;
        if (err != EWOULDBLOCK && err != EINTR) {
            ::close(fd_);
            throw std::system_error(err, std::generic_category(),
                                    "cannot lock " + lockFile.string());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            throw std::system_error(EWOULDBLOCK, std::generic_category(),
                                    lockFile.string() + " is held by another process");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

FileLock::~FileLock() {
    ::close(fd_);  // releases the lock
}

}  // namespace zn417
