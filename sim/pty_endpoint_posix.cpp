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

namespace {

// A chip is hardware of its own and never waits for the host's processor. Where
// the system allows it (as root), the chip's thread runs ahead of the tool's, so
// that a loaded machine does not make the chip miss the tool's time-outs (the rate
// switch waits 0.2 s for a quiet line); elsewhere it keeps the normal priority.
void runAheadOfTheTool() {
    constexpr int kChipNice = -10;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kChipNice);
}

constexpr std::size_t kChunk = 64 * 1024;

// a slave whose rate cannot be read is paced like the sync rate
unsigned paceRate(unsigned baud) {
    return baud != 0 ? baud : kSyncBaudrate;
}

}  // namespace

// What the loop carries from one turn to the next.
struct PtyEndpoint::Line {
    explicit Line(std::int64_t usbLatencyNs) : adapter(usbLatencyNs) {}

    const Clock::time_point epoch = Clock::now();
    LineSchedule inbound;   // host -> chip, at the tool's rate
    LineSchedule outbound;  // chip -> host, at the chip's rate
    Bytes pending;          // the chip's bytes not yet on the line
    std::size_t pendingHead = 0;
    Bytes chunk;
    UsbLatencyHold adapter;         // used only with a latency
    unsigned hostBaud = 0;          // as last read from the slave
    unsigned reportedHostBaud = 0;  // as last told to the model

    std::int64_t sinceEpochNs(Clock::time_point t) const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t - epoch).count();
    }
    std::size_t waiting() const { return pending.size() - pendingHead + adapter.size(); }
};

// What one turn of the loop found.
struct PtyEndpoint::Turn {
    Clock::time_point now;
    std::int64_t nowNs = 0;
    std::size_t room = 0;  // the tool's bytes that could be taken
    std::size_t got = 0;   // the tool's bytes taken
    bool inThrottled = false;
    bool masterGone = false;
    std::optional<Clock::time_point> wake;
    bool cut = false;
    unsigned chipBaud = 1;
    bool backedUp = false;
    bool outThrottled = false;
    bool outBlocked = false;
};

void PtyEndpoint::run() {
    runAheadOfTheTool();
    Line line(usbLatencyNs_);
    line.hostBaud = hostBaudrate(slave_);

    while (!stop_.load()) {
        if (master_ < 0) {
            // the line is cut: nothing moves any more, wait for stop()
            pollfd pf{wakeRead_, POLLIN, 0};
            ::poll(&pf, 1, -1);
            continue;
        }
        Turn turn;
        turn.now = Clock::now();
        turn.nowNs = line.sinceEpochNs(turn.now);

        takeFromTool(line, turn);
        runModel(line, turn);
        sendToTool(line, turn);
        releaseFromAdapter(line, turn);
        // a tool that does not read stalls the line; it does not owe the chip lost time
        if (pace_)
            line.outbound.setBacklog(line.pendingHead < line.pending.size() && !turn.outBlocked);

        if (turn.cut || turn.masterGone) {
            cutLine(line);
            continue;
        }
        sleepUntilDue(line, turn);
    }
}

// host -> chip: what the tool wrote, as far as its side of the line has sent it
void PtyEndpoint::takeFromTool(Line& line, Turn& turn) {
    turn.room =
        pace_ ? std::min(kChunk, line.inbound.credit(turn.nowNs, paceRate(line.hostBaud))) : kChunk;
    if (turn.room == 0) {
        turn.inThrottled = true;
    } else {
        line.chunk.resize(turn.room);
        ssize_t n = ::read(master_, line.chunk.data(), turn.room);
        if (n > 0) {
            turn.got = static_cast<std::size_t>(n);
            line.chunk.resize(turn.got);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            turn.masterGone = true;
        }
    }
    // The rate is read after the bytes: the tool sets a new rate and writes at once,
    // so a rate read before the read could be older than the bytes. The tool changes
    // its rate only between writes, on a quiet line, so what was read went at this one.
    line.hostBaud = hostBaudrate(slave_);
    if (turn.got > 0 || line.hostBaud != line.reportedHostBaud) {
        std::lock_guard<std::mutex> lock(modelMutex_);
        if (line.hostBaud != line.reportedHostBaud) {
            // also on a quiet line: the chip's output must then come out garbled
            line.reportedHostBaud = line.hostBaud;
            model_.setHostBaud(line.hostBaud);
        }
        if (turn.got > 0) model_.receive(line.chunk, line.hostBaud, turn.now);
    }
    if (pace_) {
        if (turn.got > 0) line.inbound.spend(turn.nowNs, turn.got, paceRate(line.hostBaud));
        line.inbound.setBacklog(turn.inThrottled || (turn.got > 0 && turn.got == turn.room));
    }
}

// the chip's output and its own timers; while the line is backed up the chip waits
// (like a full transmit FIFO), so its output never piles up here without bound
void PtyEndpoint::runModel(Line& line, Turn& turn) {
    const bool backedUp = line.waiting() >= kChunk;
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        if (!backedUp) {
            Bytes out = model_.transmit(turn.now);
            if (!out.empty()) line.pending.insert(line.pending.end(), out.begin(), out.end());
        }
        turn.wake = model_.nextWake();
        turn.cut = model_.lineCut();
        turn.chipBaud =
            std::max(1u, paceRate(model_.baudrate()) / 100 * static_cast<unsigned>(sendPercent_));
    }
    turn.backedUp = line.waiting() >= kChunk;
}

// chip -> host (through the adapter's hold, when there is one)
void PtyEndpoint::sendToTool(Line& line, Turn& turn) {
    const bool holding = usbLatencyNs_ > 0;
    if (line.pendingHead >= line.pending.size() || (holding && line.adapter.size() >= kChunk))
        return;
    std::size_t left = line.pending.size() - line.pendingHead;
    std::size_t allowed =
        pace_ ? std::min(left, line.outbound.credit(turn.nowNs, turn.chipBaud)) : left;
    if (allowed == 0) {
        turn.outThrottled = true;
        return;
    }
    ssize_t n = static_cast<ssize_t>(allowed);
    if (holding) {
        line.adapter.take(line.pending.data() + line.pendingHead, allowed, turn.nowNs);
    } else {
        n = ::write(master_, line.pending.data() + line.pendingHead, allowed);
    }
    if (n > 0) {
        line.pendingHead += static_cast<std::size_t>(n);
        if (pace_) line.outbound.spend(turn.nowNs, static_cast<std::size_t>(n), turn.chipBaud);
        dropSentBytes(line);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        turn.outBlocked = true;  // the tool is not reading: wait until it does
    } else {
        turn.masterGone = true;
    }
}

// Sent bytes leave the buffer when it empties, or once they are most of a large one.
void PtyEndpoint::dropSentBytes(Line& line) {
    if (line.pendingHead == line.pending.size()) {
        line.pending.clear();
        line.pendingHead = 0;
    } else if (line.pendingHead > kChunk && line.pendingHead * 2 > line.pending.size()) {
        line.pending.erase(line.pending.begin(),
                           line.pending.begin() + static_cast<std::ptrdiff_t>(line.pendingHead));
        line.pendingHead = 0;
    }
}

// the bytes the adapter's latency timer lets go now
void PtyEndpoint::releaseFromAdapter(Line& line, Turn& turn) {
    std::size_t ready = line.adapter.ready(turn.nowNs);
    if (ready == 0) return;
    ssize_t n = ::write(master_, line.adapter.data(), ready);
    if (n > 0) {
        line.adapter.consume(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        turn.outBlocked = true;
    } else {
        turn.masterGone = true;
    }
}

// a cut line: the tool's side sees a dead line from now on
void PtyEndpoint::cutLine(Line& line) {
    closeLine();
    lineClosed_.store(true);
    line.pending.clear();
    line.pendingHead = 0;
    line.adapter.consume(line.adapter.size());
}

// sleep until input, a wake-up of the model or the next paced byte
void PtyEndpoint::sleepUntilDue(Line& line, const Turn& turn) {
    // a quiet line is still looked at now and then: the tool may change its rate
    // without sending anything, and the chip's output must then come out garbled
    std::int64_t waitNs = 50'000'000;
    auto consider = [&](std::int64_t atNs) {
        waitNs = std::min(waitNs, std::max<std::int64_t>(0, atNs - turn.nowNs));
    };
    if (turn.wake && !turn.backedUp) consider(line.sinceEpochNs(*turn.wake));
    // both are later than now: credit() was 0 there
    if (turn.inThrottled) consider(line.inbound.nextNs(turn.nowNs, paceRate(line.hostBaud)));
    if (turn.outThrottled) consider(line.outbound.nextNs(turn.nowNs, turn.chipBaud));
    if (auto tick = line.adapter.nextTickNs(); tick && !turn.outBlocked) consider(*tick);
    bool busy = turn.got > 0 && turn.got == turn.room;  // more may be queued
    if (!turn.outThrottled && !turn.outBlocked && line.pendingHead < line.pending.size())
        busy = true;
    if (busy) waitNs = 0;

    pollfd fds[2] = {{master_, 0, 0}, {wakeRead_, POLLIN, 0}};
    if (!turn.inThrottled) fds[0].events |= POLLIN;
    if (turn.outBlocked) fds[0].events |= POLLOUT;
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

}  // namespace zn417::sim
