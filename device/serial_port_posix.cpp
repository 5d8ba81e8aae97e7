// SerialPort on POSIX terminals (termios + poll). Works on real UARTs, USB serial
// adapters and pseudo-terminals alike.
//
// Cross-thread close: every call that touches the descriptor holds a "lease" taken
// under the mutex. close() (or a reopen) bumps the generation, wakes the holder through
// a self-pipe that sits in every poll set, and waits until no lease is left before it
// closes the descriptor. So a blocked read ends at once with a PortError, and the number
// of the old descriptor is never reused under a running call.
#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "device/baud_rates.h"
#include "device/low_latency.h"
#include "device/serial_port.h"
#include "device/termios2_linux.h"

namespace zn417 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kMaxBaudrate = 3'000'000;
constexpr std::size_t kReadChunk = 64 * 1024;

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

#ifdef ZN417_HAVE_TERMIOS2
void applyBaudrate(int fd, unsigned rate) {
    KernelTermios2 t{};
    if (::ioctl(fd, kTcgets2, &t) != 0) throw PortError(errnoText("cannot read port settings"));
    t.c_cflag &= ~(kCbaud | (kCbaud << kIbshift));
    t.c_cflag |= kBother | (kBother << kIbshift);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    if (::ioctl(fd, kTcsets2, &t) != 0) throw PortError(errnoText("cannot set baud rate"));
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
            throw PortError("baud rate not supported: " + std::to_string(rate));
    }
}

void applyBaudrate(int fd, unsigned rate) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) throw PortError(errnoText("cannot read port settings"));
    speed_t speed = standardSpeed(rate);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) throw PortError(errnoText("cannot set baud rate"));
}
#endif

void applyRaw8N1(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) throw PortError(errnoText("not a serial port"));
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) throw PortError(errnoText("cannot configure port"));
}

int msUntil(Clock::time_point deadline) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // round up so that a wait never ends just before its deadline and spins
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

Clock::time_point deadlineAfter(double seconds) {
    if (seconds <= 0) return Clock::now();
    if (seconds > 1e6) seconds = 1e6;
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

struct SerialPort::Impl {
    // Guarded by mutex_.
    std::mutex mutex;
    std::condition_variable idle;
    int fd = -1;
    int leases = 0;
    bool closing = false;
    std::string name;
    std::atomic<std::uint64_t> generation{0};
    int wakeRead = -1;  // self-pipe: a byte here ends any poll in progress
    int wakeWrite = -1;

    std::atomic<unsigned> baud{9600};
    std::atomic<double> timeoutSeconds{1.0};
    std::atomic<bool> lowLatency{false};

    // Received, not yet returned. Touched only under a lease (or with no lease left).
    Bytes buffer;
    std::size_t head = 0;
    std::size_t scanned = 0;  // bytes from head known to hold no LF

    Impl() {
        int fds[2];
        if (::pipe(fds) != 0) throw PortError(errnoText("cannot create wake pipe"));
        wakeRead = fds[0];
        wakeWrite = fds[1];
        for (int f : fds) {
            ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) | O_NONBLOCK);
            ::fcntl(f, F_SETFD, FD_CLOEXEC);
        }
    }
    ~Impl() {
        closePort();
        ::close(wakeRead);
        ::close(wakeWrite);
    }

    std::size_t available() const { return buffer.size() - head; }

    void clearBuffer() {
        buffer.clear();
        head = 0;
        scanned = 0;
    }

    void take(std::size_t count, Bytes& out) {
        out.insert(out.end(), buffer.begin() + static_cast<std::ptrdiff_t>(head),
                   buffer.begin() + static_cast<std::ptrdiff_t>(head + count));
        head += count;
        scanned = scanned > count ? scanned - count : 0;
        if (head == buffer.size()) {
            buffer.clear();
            head = 0;
        }
    }

    void drainWake() {
        char sink[64];
        while (::read(wakeRead, sink, sizeof sink) > 0) {
        }
    }

    // Waits until no call holds the descriptor, then closes it. Caller holds `lock`.
    void closeLocked(std::unique_lock<std::mutex>& lock) {
        if (fd < 0) return;
        closing = true;
        generation.fetch_add(1);
        char one = 1;
        [[maybe_unused]] auto n = ::write(wakeWrite, &one, 1);
        idle.wait(lock, [this] { return leases == 0; });
        if (fd >= 0) {
            // The exclusive mode belongs to the terminal, not to this descriptor: a
            // pseudo-terminal whose other side stays open would keep refusing opens.
            ::ioctl(fd, TIOCNXCL);
            ::close(fd);
            fd = -1;
        }
        clearBuffer();
        drainWake();
        closing = false;
    }

    void closePort() {
        std::unique_lock<std::mutex> lock(mutex);
        closeLocked(lock);
    }

    // One call's hold on the open descriptor.
    class Lease {
      public:
        explicit Lease(Impl& impl) : impl_(impl) {
            std::lock_guard<std::mutex> lock(impl.mutex);
            if (impl.fd < 0 || impl.closing) throw PortError("port not open");
            fd_ = impl.fd;
            generation_ = impl.generation.load();
            ++impl.leases;
        }
        ~Lease() {
            std::lock_guard<std::mutex> lock(impl_.mutex);
            if (--impl_.leases == 0) impl_.idle.notify_all();
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        int fd() const { return fd_; }
        void checkCurrent() const {
            if (impl_.generation.load() != generation_) throw PortError("port closed");
        }

      private:
        Impl& impl_;
        int fd_ = -1;
        std::uint64_t generation_ = 0;
    };

    // Waits for `events` on the port until `deadline`. Returns the revents, 0 on time-out.
    short waitFor(const Lease& lease, short events, Clock::time_point deadline) {
        for (;;) {
            lease.checkCurrent();
            pollfd fds[2] = {{lease.fd(), events, 0}, {wakeRead, POLLIN, 0}};
            int rc = ::poll(fds, 2, msUntil(deadline));
            if (rc < 0) {
                if (errno == EINTR) continue;
                throw PortError(errnoText("poll failed"));
            }
            lease.checkCurrent();
            if (fds[1].revents != 0) throw PortError("port closed");
            if (fds[0].revents & POLLNVAL) throw PortError("port closed");
            if (fds[0].revents != 0) return fds[0].revents;
            if (Clock::now() >= deadline) return 0;
        }
    }

    // Reads what the port has into the buffer, waiting up to `deadline`.
    // False when the time-out ran out with nothing new.
    bool fill(const Lease& lease, Clock::time_point deadline, std::size_t want) {
        short revents = waitFor(lease, POLLIN, deadline);
        if (revents == 0) return false;
        if (head > 0 && head >= buffer.size() / 2) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
        std::size_t chunk = std::clamp<std::size_t>(want, 4096, kReadChunk);
        std::size_t old = buffer.size();
        buffer.resize(old + chunk);
        ssize_t n = ::read(lease.fd(), buffer.data() + old, chunk);
        int err = errno;
        buffer.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) return true;
        if (n < 0 && (err == EAGAIN || err == EINTR)) return true;
        // EIO or end of file: the other end went away (a pseudo-terminal's master closed,
        // a USB adapter pulled). Report it instead of polling a dead line in a loop.
        errno = err;
        throw PortError(n < 0 ? errnoText("port disconnected") : std::string("port disconnected"));
    }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() = default;

void SerialPort::open(const std::string& name) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->closeLocked(lock);
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // EBUSY: another process holds the terminal in exclusive mode.
    if (fd < 0 && errno == EBUSY) throw PortError("port " + name + " is in use");
    if (fd < 0) throw PortError(errnoText(("cannot open " + name).c_str()));
    // One chip, one process: an advisory lock that every tool takes (and that the
    // system drops when a process dies), plus the terminal's exclusive mode, which
    // refuses other programs' opens too (except root's).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw PortError("port " + name + " is in use");
    }
    ::ioctl(fd, TIOCEXCL);
    try {
        applyRaw8N1(fd);
        applyBaudrate(fd, impl_->baud.load());
        ::tcflush(fd, TCIOFLUSH);
    } catch (...) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        throw;
    }
    impl_->lowLatency = requestLowLatency(fd);
    impl_->fd = fd;
    impl_->name = name;
}

bool SerialPort::lowLatency() const {
    return impl_->lowLatency.load();
}

void SerialPort::close() {
    impl_->closePort();
}

bool SerialPort::isOpen() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->fd >= 0 && !impl_->closing;
}

std::string SerialPort::name() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->name;
}

void SerialPort::setBaudrate(unsigned rate) {
    if (rate == 0 || rate > kMaxBaudrate) {
        throw PortError("baud rate not supported: " + std::to_string(rate));
    }
    std::unique_lock<std::mutex> lock(impl_->mutex);
    if (impl_->fd >= 0 && !impl_->closing) {
        // under the mutex: a close cannot pull the descriptor away meanwhile, and the
        // ioctl does not block
        applyBaudrate(impl_->fd, rate);
    }
    impl_->baud.store(rate);
}

unsigned SerialPort::baudrate() const {
    return impl_->baud.load();
}

void SerialPort::setTimeout(double seconds) {
    impl_->timeoutSeconds.store(std::max(0.0, seconds));
}

double SerialPort::timeout() const {
    return impl_->timeoutSeconds.load();
}

void SerialPort::write(const Bytes& bytes) {
    Impl::Lease lease(*impl_);
    // A write longer than the line can carry in the read time-out still gets the time it
    // needs at the current rate, with room to spare; a line that never drains ends it.
    double lineSeconds = wireSeconds(bytes.size(), impl_->baud.load());
    auto deadline = deadlineAfter(impl_->timeoutSeconds.load() + 2 * lineSeconds + 1.0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(lease.fd(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw PortError(errnoText("write failed"));
        }
        short revents = impl_->waitFor(lease, POLLOUT, deadline);
        if (revents == 0) throw PortError("write timed out");
        if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLOUT)) {
            throw PortError("port disconnected");
        }
    }
}

void SerialPort::write(const std::string& text) {
    write(Bytes(text.begin(), text.end()));
}

Bytes SerialPort::read(std::size_t n) {
    Impl::Lease lease(*impl_);
    auto deadline = deadlineAfter(impl_->timeoutSeconds.load());
    Bytes out;
    out.reserve(std::min(n, kReadChunk));
    for (;;) {
        impl_->take(std::min(impl_->available(), n - out.size()), out);
        if (out.size() >= n) break;
        if (!impl_->fill(lease, deadline, n - out.size())) break;
    }
    return out;
}

Bytes SerialPort::readLine(std::size_t limit) {
    Impl::Lease lease(*impl_);
    auto deadline = deadlineAfter(impl_->timeoutSeconds.load());
    Impl& s = *impl_;
    Bytes out;
    if (limit == 0) return out;
    for (;;) {
        std::size_t avail = s.available();
        std::size_t end = std::min(avail, limit);
        auto first = s.buffer.begin() + static_cast<std::ptrdiff_t>(s.head);
        auto lf = std::find(first + static_cast<std::ptrdiff_t>(std::min(s.scanned, end)),
                            first + static_cast<std::ptrdiff_t>(end), std::uint8_t{'\n'});
        if (lf != first + static_cast<std::ptrdiff_t>(end)) {
            s.take(static_cast<std::size_t>(lf - first) + 1, out);
            return out;
        }
        s.scanned = end;
        if (avail >= limit) {
            // no LF within the bound: hand out the bounded piece, the rest stays queued
            s.take(limit, out);
            return out;
        }
        if (!s.fill(lease, deadline, 4096)) {
            s.take(s.available(), out);
            return out;
        }
    }
}

void SerialPort::resetInputBuffer() {
    Impl::Lease lease(*impl_);
    ::tcflush(lease.fd(), TCIFLUSH);
    impl_->clearBuffer();
}

void SerialPort::resetOutputBuffer() {
    Impl::Lease lease(*impl_);
    ::tcflush(lease.fd(), TCOFLUSH);
}

std::vector<std::string> SerialPort::listPorts() {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) throw PortError("cannot list serial ports");
    std::vector<std::string> names;
    for (sp_port** p = ports; p != nullptr && *p != nullptr; ++p) {
        if (const char* name = sp_get_port_name(*p)) names.emplace_back(name);
    }
    sp_free_port_list(ports);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zn417
