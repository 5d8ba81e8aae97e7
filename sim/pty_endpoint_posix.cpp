#include "sim/pty_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "device/termios2_linux.h"
#include "sim/usb_latency.h"

namespace zn417::sim {

namespace {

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

// 10 bits a byte: one byte takes kByteBitsNs / baud nanoseconds.
constexpr std::int64_t kByteBitsNs = 10'000'000'000;

std::int64_t rateOf(unsigned baud) {
    return std::max<std::int64_t>(1, baud);
}
// The time one byte occupies the line, rounded up.
std::int64_t byteNs(unsigned baud) {
    return (kByteBitsNs + rateOf(baud) - 1) / rateOf(baud);
}
// at most 1 ms of bytes in one go, and at least one byte
std::int64_t burstNs(unsigned baud) {
    return std::max<std::int64_t>(1'000'000, byteNs(baud));
}

}  // namespace

std::int64_t LineSchedule::start(std::int64_t nowNs) const {
    return backlog_ ? std::max(freeNs_, nowNs - kCatchUpNs) : std::max(freeNs_, nowNs);
}

std::size_t LineSchedule::credit(std::int64_t nowNs, unsigned baud) const {
    // room <= kCatchUpNs + burstNs: the product stays far inside 64 bits
    std::int64_t room = nowNs + burstNs(baud) - start(nowNs);
    if (room <= 0) return 0;
    return static_cast<std::size_t>(room * rateOf(baud) / kByteBitsNs);
}

void LineSchedule::spend(std::int64_t nowNs, std::size_t bytes, unsigned baud) {
    // the time of whole chunks, rounded once per call: a drift of well under 1 ns a call
    auto n = static_cast<std::int64_t>(std::min<std::size_t>(bytes, 1u << 20));
    freeNs_ = start(nowNs) + (n * kByteBitsNs + rateOf(baud) / 2) / rateOf(baud);
}

std::int64_t LineSchedule::nextNs(std::int64_t nowNs, unsigned baud) const {
    // Half a burst (or one byte, if longer) at a time: the line is topped up well before it
    // runs dry, without a wake-up for every byte at high rates. A free line always gives a
    // byte, since burstNs >= byteNs.
    std::int64_t want = std::max(byteNs(baud), burstNs(baud) / 2);
    return std::max(nowNs, freeNs_ + want - burstNs(baud));
}

unsigned PtyEndpoint::hostBaudrate(int slaveFd) {
#ifdef ZN417_HAVE_TERMIOS2
    KernelTermios2 t{};
    if (::ioctl(slaveFd, kTcgets2, &t) == 0) return t.c_ospeed;
#endif
    termios t2{};
    if (::tcgetattr(slaveFd, &t2) != 0) return 0;
    return speedToRate(::cfgetospeed(&t2));
}

PtyEndpoint::PtyEndpoint(LineModel& model, std::mutex& modelMutex, bool pace, int usbLatencyMs,
                         int sendPercent, int adoptMaster)
    : model_(model),
      modelMutex_(modelMutex),
      pace_(pace),
      usbLatencyNs_(std::int64_t{std::max(usbLatencyMs, 0)} * 1'000'000),
      sendPercent_(std::clamp(sendPercent, 1, 100)) {
    master_ = adoptMaster >= 0 ? ::fcntl(adoptMaster, F_DUPFD_CLOEXEC, 0)
                               : ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) throw sysError(adoptMaster >= 0 ? "dup" : "posix_openpt");
    if (adoptMaster < 0 && (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)) {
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
    // A chip is hardware of its own and never waits for the host's processor. Where
    // the system allows it (as root), the chip's thread runs ahead of the tool's, so
    // that a loaded machine does not make the chip miss the tool's time-outs (the rate
    // switch waits 0.2 s for a quiet line); elsewhere it keeps the normal priority.
    constexpr int kChipNice = -10;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kChipNice);
    const auto epoch = Clock::now();
    auto sinceEpochNs = [&](Clock::time_point t) -> std::int64_t {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t - epoch).count();
    };
    LineSchedule inbound;   // host -> chip, at the tool's rate
    LineSchedule outbound;  // chip -> host, at the chip's rate
    Bytes pending;          // the chip's bytes not yet on the line
    std::size_t pendingHead = 0;
    Bytes chunk;
    UsbLatencyHold adapter(usbLatencyNs_);  // used only with a latency
    const bool holding = usbLatencyNs_ > 0;
    unsigned hostBaud = hostBaudrate(slave_);  // as last read from the slave
    unsigned reportedHostBaud = 0;             // as last told to the model
    constexpr std::size_t kChunk = 64 * 1024;
    // a slave whose rate cannot be read is paced like the sync rate
    auto paceRate = [](unsigned baud) { return baud != 0 ? baud : kSyncBaudrate; };

    while (!stop_.load()) {
        if (master_ < 0) {
            // the line is cut: nothing moves any more, wait for stop()
            pollfd pf{wakeRead_, POLLIN, 0};
            ::poll(&pf, 1, -1);
            continue;
        }
        auto now = Clock::now();
        std::int64_t nowNs = sinceEpochNs(now);

        // host -> chip
        bool inThrottled = false;
        std::size_t room =
            pace_ ? std::min(kChunk, inbound.credit(nowNs, paceRate(hostBaud))) : kChunk;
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
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                masterGone = true;
            }
        }
        // The rate is read after the bytes: the tool sets a new rate and writes at once,
        // so a rate read before the read could be older than the bytes. The tool changes
        // its rate only between writes, on a quiet line, so what was read went at this one.
        hostBaud = hostBaudrate(slave_);
        if (got > 0 || hostBaud != reportedHostBaud) {
            std::lock_guard<std::mutex> lock(modelMutex_);
            if (hostBaud != reportedHostBaud) {
                // also on a quiet line: the chip's output must then come out garbled
                reportedHostBaud = hostBaud;
                model_.setHostBaud(hostBaud);
            }
            if (got > 0) model_.receive(chunk, hostBaud, now);
        }
        if (pace_) {
            if (got > 0) inbound.spend(nowNs, got, paceRate(hostBaud));
            inbound.setBacklog(inThrottled || (got > 0 && got == room));
        }

        // the chip's output and its own timers; while the line is backed up the chip waits
        // (like a full transmit FIFO), so its output never piles up here without bound
        std::optional<Clock::time_point> wake;
        bool cut;
        unsigned chipBaud;
        bool backedUp = pending.size() - pendingHead + adapter.size() >= kChunk;
        {
            std::lock_guard<std::mutex> lock(modelMutex_);
            if (!backedUp) {
                Bytes out = model_.transmit(now);
                if (!out.empty()) pending.insert(pending.end(), out.begin(), out.end());
            }
            wake = model_.nextWake();
            cut = model_.lineCut();
            chipBaud = std::max(
                1u, paceRate(model_.baudrate()) / 100 * static_cast<unsigned>(sendPercent_));
        }
        backedUp = pending.size() - pendingHead + adapter.size() >= kChunk;

        // chip -> host (through the adapter's hold, when there is one)
        bool outThrottled = false;
        bool outBlocked = false;
        if (pendingHead < pending.size() && (!holding || adapter.size() < kChunk)) {
            std::size_t left = pending.size() - pendingHead;
            std::size_t allowed = pace_ ? std::min(left, outbound.credit(nowNs, chipBaud)) : left;
            if (allowed == 0) {
                outThrottled = true;
            } else {
                ssize_t n = static_cast<ssize_t>(allowed);
                if (holding) {
                    adapter.take(pending.data() + pendingHead, allowed, nowNs);
                } else {
                    n = ::write(master_, pending.data() + pendingHead, allowed);
                }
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
        if (std::size_t ready = adapter.ready(nowNs); ready > 0) {
            ssize_t n = ::write(master_, adapter.data(), ready);
            if (n > 0) {
                adapter.consume(static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                outBlocked = true;
            } else {
                masterGone = true;
            }
        }
        // a tool that does not read stalls the line; it does not owe the chip lost time
        if (pace_) outbound.setBacklog(pendingHead < pending.size() && !outBlocked);

        if (cut || masterGone) {
            // a cut line: the tool's side sees a dead line from now on
            closeLine();
            lineClosed_.store(true);
            pending.clear();
            pendingHead = 0;
            adapter.consume(adapter.size());
            continue;
        }

        // sleep until input, a wake-up of the model or the next paced byte
        // a quiet line is still looked at now and then: the tool may change its rate
        // without sending anything, and the chip's output must then come out garbled
        std::int64_t waitNs = 50'000'000;
        auto consider = [&](std::int64_t atNs) {
            waitNs = std::min(waitNs, std::max<std::int64_t>(0, atNs - nowNs));
        };
        if (wake && !backedUp) consider(sinceEpochNs(*wake));
        // both are later than now: credit() was 0 there
        if (inThrottled) consider(inbound.nextNs(nowNs, paceRate(hostBaud)));
        if (outThrottled) consider(outbound.nextNs(nowNs, chipBaud));
        if (auto tick = adapter.nextTickNs(); tick && !outBlocked) consider(*tick);
        bool busy = got > 0 && got == room;  // more may be queued
        if (!outThrottled && !outBlocked && pendingHead < pending.size()) busy = true;
        if (busy) waitNs = 0;

        pollfd fds[2] = {{master_, 0, 0}, {wakeRead_, POLLIN, 0}};
        if (!inThrottled) fds[0].events |= POLLIN;
        if (outBlocked) fds[0].events |= POLLOUT;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(waitNs / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(waitNs % 1'000'000'000);
        int rc = ::ppoll(fds, 2, &ts, nullptr);
        if (rc > 0 && (fds[1].revents & POLLIN)) {
            char sink[64];
            while (::read(wakeRead_, sink, sizeof sink) > 0) {
            }
        }
    }
}

}  // namespace zn417::sim
