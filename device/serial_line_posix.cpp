// SerialLine on POSIX terminals (termios + poll). Works on real UARTs, USB serial
// adapters and pseudo-terminals alike. A self-pipe sits in every poll set, so that
// a close from another thread ends any wait at once.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "device/low_latency.h"
#include "device/serial_line.h"
#include "device/termios2_linux.h"

namespace zn417 {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// The failure of a call the system refused, with the system's message after `values`.
Failure errnoFailure(FailureKind kind, std::vector<Failure::Value> values = {}) {
    values.emplace_back(std::strerror(errno));
    return Failure(kind, std::move(values));
}

#ifdef ZN417_HAVE_TERMIOS2
void applyBaudrate(int fd, unsigned rate) {
    KernelTermios2 t{};
    if (::ioctl(fd, kTcgets2, &t) != 0)
        throw PortError(errnoFailure(FailureKind::port_settings_unread));
    t.c_cflag &= ~(kCbaud | (kCbaud << kIbshift));
    t.c_cflag |= kBother | (kBother << kIbshift);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    if (::ioctl(fd, kTcsets2, &t) != 0)
        throw PortError(errnoFailure(FailureKind::baud_rate_not_set));
}
#else
speed_t standardSpeed(unsigned rate) {
    switch (rate) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
#ifdef B460800
        case 460800:
            return B460800;
#endif
#ifdef B921600
        case 921600:
            return B921600;
#endif
        default:
            throw PortError(Failure(FailureKind::baud_rate_not_supported, {std::to_string(rate)}));
    }
}

void applyBaudrate(int fd, unsigned rate) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) throw PortError(errnoFailure(FailureKind::port_settings_unread));
    speed_t speed = standardSpeed(rate);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        throw PortError(errnoFailure(FailureKind::baud_rate_not_set));
}
#endif

void applyRaw8N1(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) throw PortError(errnoFailure(FailureKind::not_a_serial_port));
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        throw PortError(errnoFailure(FailureKind::port_not_configured));
}

int msUntil(SerialClock::time_point deadline) {
    auto left = deadline - SerialClock::now();
    if (left <= SerialClock::duration::zero()) return 0;
    // round up so that a wait never ends just before its deadline and spins
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

void checkCurrent(const CallTicket& call) {
    if (!call.current()) throw PortError(Failure(FailureKind::port_closed));
}

}  // namespace

struct SerialLine::Handle {
    int fd = -1;
    int wakeRead = -1;  // self-pipe: a byte here ends any poll in progress
    int wakeWrite = -1;
    std::atomic<bool> lowLatency{false};
    dev_t device = 0;  // the device number last opened, kept after the close
    bool opened = false;

    void drainWake() const {
        char sink[64];
        while (::read(wakeRead, sink, sizeof sink) > 0) {
        }
    }

    // Waits for `events` on the port until `deadline`. Returns the revents, 0 on time-out.
    short waitFor(short events, SerialClock::time_point deadline, const CallTicket& call) const {
        for (;;) {
            checkCurrent(call);
            pollfd fds[2] = {{fd, events, 0}, {wakeRead, POLLIN, 0}};
            int rc = ::poll(fds, 2, msUntil(deadline));
            if (rc < 0) {
                if (errno == EINTR) continue;
                throw PortError(errnoFailure(FailureKind::poll_failed));
            }
            checkCurrent(call);
            if (fds[1].revents != 0) throw PortError(Failure(FailureKind::port_closed));
            if (fds[0].revents & POLLNVAL) throw PortError(Failure(FailureKind::port_closed));
            if (fds[0].revents != 0) return fds[0].revents;
            if (SerialClock::now() >= deadline) return 0;
        }
    }
};

SerialLine::SerialLine() : handle_(std::make_unique<Handle>()) {
    int fds[2];
    if (::pipe(fds) != 0) throw PortError(errnoFailure(FailureKind::wake_pipe_failed));
    handle_->wakeRead = fds[0];
    handle_->wakeWrite = fds[1];
    for (int f : fds) {
        ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) | O_NONBLOCK);
        ::fcntl(f, F_SETFD, FD_CLOEXEC);
    }
}

SerialLine::~SerialLine() {
    close();
    ::close(handle_->wakeRead);
    ::close(handle_->wakeWrite);
}

void SerialLine::open(const std::string& name, unsigned rate) {
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // EBUSY: another process holds the terminal in exclusive mode.
    if (fd < 0 && errno == EBUSY) throw PortError(Failure(FailureKind::port_in_use, {name}));
    if (fd < 0) throw PortError(errnoFailure(FailureKind::port_not_opened, {name}));
    // One chip, one process: an advisory lock that every tool takes (and that the
    // system drops when a process dies), plus the terminal's exclusive mode, which
    // refuses other programs' opens too (except root's).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw PortError(Failure(FailureKind::port_in_use, {name}));
    }
    ::ioctl(fd, TIOCEXCL);
    try {
        applyRaw8N1(fd);
        applyBaudrate(fd, rate);
        ::tcflush(fd, TCIOFLUSH);
    } catch (...) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        throw;
    }
    handle_->lowLatency = requestLowLatency(fd);
    lowerLatencyTimer(name);
    struct stat st {};
    handle_->opened = ::fstat(fd, &st) == 0;
    handle_->device = st.st_rdev;
    handle_->fd = fd;
}

bool SerialLine::isOpen() const {
    return handle_->fd >= 0;
}

void SerialLine::wake() {
    char one = 1;
    [[maybe_unused]] auto n = ::write(handle_->wakeWrite, &one, 1);
}

void SerialLine::close() {
    if (handle_->fd >= 0) {
        // The exclusive mode belongs to the terminal, not to this descriptor: a
        // pseudo-terminal whose other side stays open would keep refusing opens.
        ::ioctl(handle_->fd, TIOCNXCL);
        ::close(handle_->fd);
        handle_->fd = -1;
    }
    handle_->drainWake();
}

bool SerialLine::lowLatency() const {
    return handle_->lowLatency.load();
}

void SerialLine::setBaudrate(unsigned rate) {
    applyBaudrate(handle_->fd, rate);
}

bool SerialLine::readInto(Bytes& buffer, std::size_t want, SerialClock::time_point deadline,
                          const CallTicket& call) {
    short revents = handle_->waitFor(POLLIN, deadline, call);
    if (revents == 0) return false;
    std::size_t chunk = std::clamp<std::size_t>(want, 4096, kReadChunk);
    std::size_t old = buffer.size();
    buffer.resize(old + chunk);
    ssize_t n = ::read(handle_->fd, buffer.data() + old, chunk);
    int err = errno;
    buffer.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n > 0) return true;
    if (n < 0 && (err == EAGAIN || err == EINTR)) return true;
    // EIO or end of file: the other end went away (a pseudo-terminal's master closed,
    // a USB adapter pulled). Report it instead of polling a dead line in a loop.
    errno = err;
    throw PortError(n < 0 ? errnoFailure(FailureKind::port_disconnected_because)
                          : Failure(FailureKind::port_disconnected));
}

void SerialLine::write(const Bytes& bytes, SerialClock::time_point deadline,
                       const CallTicket& call) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(handle_->fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw PortError(errnoFailure(FailureKind::write_failed));
        }
        short revents = handle_->waitFor(POLLOUT, deadline, call);
        if (revents == 0) throw PortError(Failure(FailureKind::write_timed_out));
        if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLOUT)) {
            throw PortError(Failure(FailureKind::port_disconnected));
        }
    }
}

void SerialLine::discardInput() {
    ::tcflush(handle_->fd, TCIFLUSH);
}

void SerialLine::discardOutput() {
    ::tcflush(handle_->fd, TCOFLUSH);
}

bool SerialLine::deviceGone(const std::string& name) const {
    if (!handle_->opened) return false;
    if (handle_->fd >= 0) {
        // A terminal whose device went away is hung up (a pseudo-terminal whose master
        // closed, a USB adapter's tty at its removal).
        pollfd hung{handle_->fd, 0, 0};
        if (::poll(&hung, 1, 0) == 1 && (hung.revents & POLLHUP) != 0) return true;
    }
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return true;
    return !S_ISCHR(st.st_mode) || st.st_rdev != handle_->device;
}

bool SerialLine::pseudoTerminal() const {
    // The Unix 98 pseudo-terminal slaves: majors 136 to 143.
    const unsigned kind = major(handle_->device);
    return handle_->opened && kind >= 136 && kind <= 143;
}

bool SerialLine::devicePresent(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace zn417
