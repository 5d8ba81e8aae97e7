#include "sim/pty_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zn417::sim {

namespace {

// termios2 (Linux) carries the real rate in c_ospeed, also for rates that have no B
// constant. Its header clashes with <termios.h>, so the struct is declared here for the
// architectures whose layout we know.
#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || \
                           defined(__arm__) || defined(__riscv))
#define ZN417_HAVE_TERMIOS2 1
struct KernelTermios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
const unsigned long kTcgets2 = _IOR('T', 0x2A, KernelTermios2);
#endif

unsigned speedToRate(speed_t speed) {
    switch (speed) {
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        default:
            return 0;
    }
}

std::runtime_error sysError(const char* what) {
    return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Pacing: the line is busy until `free` (nanoseconds since the endpoint started); each
// byte occupies it for 10 bit times. Credit never accumulates over an idle line, and a
// late wake-up is made up from the schedule, so the average rate is exact under load.
struct LineSchedule {
    double freeNs = 0;

    static constexpr double kSlackNs = 50e6;  // a line idle for longer starts afresh

    static double byteNs(unsigned baud) { return 1e10 / std::max(1u, baud); }
    // at most 1 ms of bytes in one go, and at least one byte
    static double burstNs(unsigned baud) { return std::max(1e6, byteNs(baud)); }

    double start(double nowNs) const { return nowNs - freeNs > kSlackNs ? nowNs : freeNs; }

    std::size_t credit(double nowNs, unsigned baud) const {
        double room = nowNs + burstNs(baud) - start(nowNs);
        return room <= 0 ? 0 : static_cast<std::size_t>(room / byteNs(baud));
    }
    void spend(double nowNs, std::size_t bytes, unsigned baud) {
        freeNs = start(nowNs) + static_cast<double>(bytes) * byteNs(baud);
    }
    // When at least one byte may go.
    double nextNs(unsigned baud) const { return freeNs + byteNs(baud) - burstNs(baud); }
};

}  // namespace

unsigned PtyEndpoint::hostBaudrate(int slaveFd) {
#ifdef ZN417_HAVE_TERMIOS2
    KernelTermios2 t{};
    if (::ioctl(slaveFd, kTcgets2, &t) == 0) return t.c_ospeed;
#endif
    termios t2{};
    if (::tcgetattr(slaveFd, &t2) != 0) return 0;
    return speedToRate(::cfgetospeed(&t2));
}

PtyEndpoint::PtyEndpoint(LineModel& model, std::mutex& modelMutex, bool pace)
    : model_(model), modelMutex_(modelMutex), pace_(pace) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) throw sysError("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ::close(master_);
        throw sysError("grantpt/unlockpt");
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        throw sysError("ptsname");
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) {
        ::close(master_);
        throw sysError("open pty slave");
    }
    // raw from the start: the line discipline must not echo or translate the chip's
    // bytes before the tool has set the port up itself
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    ::tcsetattr(slave_, TCSANOW, &t);
    setNonBlocking(master_);

    int fds[2];
    if (::pipe(fds) != 0) {
        ::close(slave_);
        ::close(master_);
        throw sysError("pipe");
    }
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    setNonBlocking(wakeRead_);
    setNonBlocking(wakeWrite_);
}

PtyEndpoint::~PtyEndpoint() {
    closeLine();
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void PtyEndpoint::stop() {
    stop_.store(true);
    poke();
}

void PtyEndpoint::poke() {
    char one = 1;
    [[maybe_unused]] auto n = ::write(wakeWrite_, &one, 1);
}

void PtyEndpoint::closeLine() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = -1;
    slave_ = -1;
}

void PtyEndpoint::run() {
    const auto epoch = Clock::now();
    auto sinceEpochNs = [&](Clock::time_point t) {
        return std::chrono::duration<double, std::nano>(t - epoch).count();
    };
    LineSchedule inbound;   // host -> chip
    LineSchedule outbound;  // chip -> host
    Bytes pending;          // the chip's bytes not yet on the line
    std::size_t pendingHead = 0;
    Bytes chunk;
    unsigned lastHostBaud = 0;
    constexpr std::size_t kChunk = 64 * 1024;

    while (!stop_.load()) {
        if (master_ < 0) {
            // the line is cut: nothing moves any more, wait for stop()
            pollfd pf{wakeRead_, POLLIN, 0};
            ::poll(&pf, 1, -1);
            continue;
        }
        auto now = Clock::now();
        double nowNs = sinceEpochNs(now);
        unsigned chipBaud;
        {
            std::lock_guard<std::mutex> lock(modelMutex_);
            chipBaud = model_.baudrate();
        }

        // host -> chip
        unsigned hostBaud = hostBaudrate(slave_);
        if (hostBaud != lastHostBaud) {
            lastHostBaud = hostBaud;
            std::lock_guard<std::mutex> lock(modelMutex_);
            model_.setHostBaud(hostBaud);
        }
        bool inThrottled = false;
        std::size_t room = pace_ ? std::min(kChunk, inbound.credit(nowNs, chipBaud)) : kChunk;
        bool masterGone = false;
        std::size_t got = 0;
        if (room == 0) {
            inThrottled = true;
        } else {
            chunk.resize(room);
            ssize_t n = ::read(master_, chunk.data(), room);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                chunk.resize(got);
                if (pace_) inbound.spend(nowNs, chunk.size(), chipBaud);
                std::lock_guard<std::mutex> lock(modelMutex_);
                model_.receive(chunk, hostBaud, now);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                masterGone = true;
            }
        }

        // the chip's output and its own timers; while the line is backed up the chip waits
        // (like a full transmit FIFO), so its output never piles up here without bound
        std::optional<Clock::time_point> wake;
        bool cut;
        bool backedUp = pending.size() - pendingHead >= kChunk;
        {
            std::lock_guard<std::mutex> lock(modelMutex_);
            if (!backedUp) {
                Bytes out = model_.transmit(now);
                if (!out.empty()) pending.insert(pending.end(), out.begin(), out.end());
            }
            wake = model_.nextWake();
            cut = model_.lineCut();
            chipBaud = model_.baudrate();
        }
        backedUp = pending.size() - pendingHead >= kChunk;

        // chip -> host
        bool outThrottled = false;
        bool outBlocked = false;
        if (pendingHead < pending.size()) {
            std::size_t left = pending.size() - pendingHead;
            std::size_t allowed = pace_ ? std::min(left, outbound.credit(nowNs, chipBaud)) : left;
            if (allowed == 0) {
                outThrottled = true;
            } else {
                ssize_t n = ::write(master_, pending.data() + pendingHead, allowed);
                if (n > 0) {
                    pendingHead += static_cast<std::size_t>(n);
                    if (pace_) outbound.spend(nowNs, static_cast<std::size_t>(n), chipBaud);
                    if (pendingHead == pending.size()) {
                        pending.clear();
                        pendingHead = 0;
                    } else if (pendingHead > kChunk && pendingHead * 2 > pending.size()) {
                        pending.erase(pending.begin(),
                                      pending.begin() + static_cast<std::ptrdiff_t>(pendingHead));
                        pendingHead = 0;
                    }
                } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    outBlocked = true;  // the tool is not reading: wait until it does
                } else {
                    masterGone = true;
                }
            }
        }

        if (cut || masterGone) {
            // a cut line: the tool's side sees a dead line from now on
            closeLine();
            lineClosed_.store(true);
            pending.clear();
            pendingHead = 0;
            continue;
        }

        // sleep until input, a wake-up of the model or the next paced byte
        // a quiet line is still looked at now and then: the tool may change its rate
        // without sending anything, and the chip's output must then come out garbled
        double waitNs = 50e6;
        auto consider = [&](double atNs) {
            waitNs = std::min(waitNs, std::max(0.0, atNs - nowNs));
        };
        if (wake && !backedUp) consider(sinceEpochNs(*wake));
        if (inThrottled) consider(inbound.nextNs(chipBaud));
        if (outThrottled) consider(outbound.nextNs(chipBaud));
        bool busy = got > 0 && got == room;  // more may be queued
        if (!outThrottled && !outBlocked && pendingHead < pending.size()) busy = true;
        if (busy) waitNs = 0;

        pollfd fds[2] = {{master_, 0, 0}, {wakeRead_, POLLIN, 0}};
        if (!inThrottled) fds[0].events |= POLLIN;
        if (outBlocked) fds[0].events |= POLLOUT;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(waitNs / 1e9);
        ts.tv_nsec = static_cast<long>(std::fmod(waitNs, 1e9));
        int rc = ::ppoll(fds, 2, &ts, nullptr);
        if (rc > 0 && (fds[1].revents & POLLIN)) {
            char sink[64];
            while (::read(wakeRead_, sink, sizeof sink) > 0) {
            }
        }
    }
}

}  // namespace zn417::sim
