/*
 * Replaces a file in one step as readers see it. The write first resolves links to the real
 * target, then fills a temporary file in the target's own folder, syncs and closes it, and renames
 * it over the target. Until the rename succeeds, an exception unwinds through the temporary file's
 * owner, which deletes it, and the target keeps its old content. Sync, close, rename and release
 * must stay in that order.
 */
#include "store/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zn417 {

namespace {

[[noreturn]] void fail(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
  public:
    TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!released_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // Forgets the descriptor even when closing fails: a second close in the destructor could hit a
    // number that another thread has since been given.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void release() { released_ = true; }

  private:
    int fd_;
    std::filesystem::path path_;
    bool released_ = false;
};

// The process id keeps processes apart and the shared counter keeps threads apart. For target
// "download_cfg.ini" and process 1234 the first name is ".download_cfg.ini.tmp1234-0".
TempFile createTempBeside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path dir = target.parent_path();
    // Appended piece by piece: GCC 12 at -O3 reports a false overlap (-Wrestrict) for
    // a literal + std::string temporary.
    std::string base = ".";
    base += target.filename().string();
    base += ".tmp";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path temp =
            dir / (base + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
        // 0666 lets the umask decide, as for any new file the tool creates.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return TempFile(fd, temp);
        // A name already taken, such as a leftover from an earlier process with the same id, is
        // worth another number; other errors end the search at once.
        if (errno != EEXIST) fail(errno, "cannot create a temporary file for " + target.string());
    }
    fail(EEXIST, "cannot create a temporary file for " + target.string());
}

void writeAll(int fd, const char* data, std::size_t size, const std::filesystem::path& target) {
    while (size > 0) {
        // A write may take fewer bytes than asked, so the loop moves on by what was accepted.
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot write " + target.string());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

std::filesystem::path resolveWriteTarget(const std::filesystem::path& path) {
    constexpr int kMaxLinks = 40;  // as the kernel's own limit
    std::filesystem::path target = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) {
            // A missing parent folder also ends here; creating the temporary file then reports it.
            if (errno == ENOENT) return target;
            fail(errno, "cannot write " + path.string());
        }
        if (S_ISREG(st.st_mode)) return target;
        if (S_ISDIR(st.st_mode)) fail(EISDIR, "cannot write " + path.string());
        if (!S_ISLNK(st.st_mode)) {
            throw std::runtime_error(
                "cannot write " + path.string() +
                (target == path ? std::string() : " (" + target.string() + ")") +
                ": not a regular file");
        }
        std::filesystem::path next = std::filesystem::read_symlink(target);
        // A relative link counts from the folder of the link, not the working directory: "a/cfg"
        // pointing to "../b/x" gives "a/../b/x".
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    fail(ELOOP, "cannot write " + path.string());
}

void writeFileAtomically(const std::filesystem::path& requested, std::string_view bytes) {
    const std::filesystem::path path = resolveWriteTarget(requested);
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) fail(EISDIR, "cannot write " + path.string());
    if (exists && ::access(path.c_str(), W_OK) != 0) fail(errno, "cannot write " + path.string());

    TempFile temp = createTempBeside(path);
    // The replacement keeps the permissions of the file it replaces.
    if (exists) ::fchmod(temp.fd(), old.st_mode & 07777);
    writeAll(temp.fd(), bytes.data(), bytes.size(), path);
    if (::fsync(temp.fd()) != 0) fail(errno, "cannot write " + path.string());
    // Closed here rather than in the destructor, which ignores the result, because a delayed write
    // error can surface at close.
    if (temp.close() != 0) fail(errno, "cannot write " + path.string());
    if (::rename(temp.path().c_str(), path.c_str()) != 0) {
        fail(errno, "cannot replace " + path.string());
    }
    temp.release();

    // Make the rename itself durable; a failure here leaves a complete file.
    std::filesystem::path dir = path.parent_path();
    // A bare file name has an empty parent path, which stands for the working directory.
    int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    writeFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace zn417
