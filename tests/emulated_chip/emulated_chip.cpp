/*
 * Runs a ChipShell on its own thread and carries bytes between it and a terminal descriptor,
 * garbling them when the two ends disagree on the rate and, if paced, holding them for their wire
 * time. Each turn of the loop finds the earliest deadline, sleeps in ppoll, takes in the host's
 * bytes, collects the shell's due output and writes what the wire allows. The shell and the queues
 * are shared with calling threads, so whoever touches them holds the mutex. Restarting the chip
 * also writes to a pipe, which makes the sleeping thread work out its deadline anew.
 */
#include "tests/emulated_chip/emulated_chip.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zn417::test {

namespace {
using Clock = std::chrono::steady_clock;
// A slave nobody holds open reports a hang-up; look again this often.
constexpr int kHangUpPollMs = 10;
// At 115200 a byte lasts about 87 microseconds; without this floor the loop would wake for every
// single byte.
constexpr auto kPacingStep = std::chrono::milliseconds(1);

// The mask 1 + x % 255 lies in 1..255, so the XOR flips at least one bit. It depends only on seed
// and position, which makes a run repeatable.
std::uint8_t garbleByte(std::uint8_t byte, std::uint64_t seed, std::uint64_t position) {
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + position;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<std::uint8_t>(byte ^
                                     static_cast<std::uint8_t>(1 + x % 255));  // never itself
}
}  // namespace

// Members initialise in declaration order: personality_ reads options_, not the moved-from
// parameter, and shell_ needs personality_ ready.
EmulatedChip::EmulatedChip(int masterFd, EmulatedChipOptions options)
    : fd_(masterFd),
      options_(std::move(options)),
      personality_(options_.personality ? *options_.personality
                                        : ChipPersonality::fromSeed(options_.seed)),
      shell_(personality_, options_.seed, Clock::now()),
      garbleAbove_(options_.garbleAbove) {
    // An empty function would otherwise throw on the chip's thread at the first byte and end the
    // process.
    if (!options_.hostRate) throw std::invalid_argument("EmulatedChip needs hostRate");
    if (options_.wifiMac1) shell_.memory().setWifiMac1(*options_.wifiMac1);
    if (options_.log) shell_.setLog(options_.log);
    // Both ends are non-blocking: the drain loop in run() must stop at an empty pipe, and wake()
    // must not hang on a full one.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    // Started last, because run() uses the pipe, the shell and the options at once.
    thread_ = std::thread([this] { run(); });
}

EmulatedChip::~EmulatedChip() {
    // Set before the wake, so the loop finds it when ppoll returns. The pipe may close only after
    // the join, as the thread polls it until then.
    stop_ = true;
    wake();
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// The result can be ignored: if the pipe is full, bytes already in it will wake the thread.
void EmulatedChip::wake() {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
}

// With garbleAbove_ at 115200, a chip at 921600 garbles even when the host matches it, while
// 115200 itself stays clean.
bool EmulatedChip::lineGarbles(unsigned chipRate, unsigned hostRate) const {
    return chipRate != hostRate || (garbleAbove_ != 0 && chipRate > garbleAbove_);
}

// Needs mutex_ held. Both directions advance the same garbled_ counter, so the result depends on
// the order in which they are garbled.
void EmulatedChip::garble(std::string& bytes) {
    for (auto& c : bytes)
        c = static_cast<char>(garbleByte(static_cast<std::uint8_t>(c), options_.seed, garbled_++));
}

void EmulatedChip::garble(std::vector<std::uint8_t>& bytes) {
    for (auto& b : bytes) b = garbleByte(b, options_.seed, garbled_++);
}

// 9600 baud gives 1,041,666 ns. A rate of 0, which terminalRate() returns on failure, counts as 1
// and avoids a division by zero.
std::chrono::nanoseconds EmulatedChip::byteTime(unsigned rate) {
    return std::chrono::nanoseconds(10'000'000'000ll / std::max(rate, 1u));  // 10 bits a byte
}

void EmulatedChip::run() {
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
        auto now = Clock::now();
        std::optional<Clock::time_point> wakeAt;
        auto consider = [&](Clock::time_point t) {
            if (!wakeAt || t < *wakeAt) wakeAt = t;
        };
        bool wantWrite = false;
        {
            // This lock ends with the block, so other threads can call in during the long wait in
            // ppoll.
            std::lock_guard lock(mutex_);
            if (auto next = shell_.nextEvent()) consider(*next);
            // paced bytes are handed on in batches of a millisecond or more
            if (!rxWire_.empty())
                consider(rxClock_ + std::max<Clock::duration>(byteTime(rxRate_), kPacingStep));
            if (unsentAt_ < unsent_.size()) {
                wantWrite = true;
                // A blocked line sets no timer: txClock_ stands still then, so its deadline would
                // soon be past and the loop would spin. POLLOUT ends that wait instead.
                if (options_.paced && !txBlocked_)
                    consider(txClock_ +
                             std::max<Clock::duration>(byteTime(shell_.rate()), kPacingStep));
            }
        }
        // A deadline already past becomes a zero wait, and no deadline at all becomes one second.
        auto wait = wakeAt ? std::clamp<Clock::duration>(*wakeAt - now, Clock::duration::zero(),
                                                         std::chrono::seconds(1))
                           : Clock::duration(std::chrono::seconds(1));
        auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timespec timeout{static_cast<time_t>(nanos / 1'000'000'000),
                         static_cast<long>(nanos % 1'000'000'000)};
        // When paced, POLLOUT is asked for only after a short write. A terminal with room is
        // writable at once, which would end the sleep before the next byte is due.
        pollfd fds[2] = {
            {wake_[0], POLLIN, 0},
            {fd_,
             static_cast<short>(POLLIN |
                                (wantWrite && (!options_.paced || txBlocked_) ? POLLOUT : 0)),
             0}};
        int n = ::ppoll(fds, 2, &timeout, nullptr);
        if (n < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        bool hungUp = fds[1].revents & POLLHUP;
        if (fds[1].revents & POLLIN) {
            ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got > 0) {
                unsigned host = options_.hostRate();
                std::lock_guard lock(mutex_);
                // A pulled chip still reads the terminal but drops the bytes, so they do not wait
                // there to be heard after putBack().
                if (!pulled_) {
                    std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + got);
                    if (lineGarbles(shell_.rate(), host)) garble(bytes);
                    if (options_.paced) {
                        auto at = Clock::now();
                        // An idle wire starts timing now; otherwise the new bytes queue behind
                        // those still travelling.
                        if (rxWire_.empty() && rxClock_ < at) rxClock_ = at;
                        rxRate_ = host;
                        rxWire_.insert(rxWire_.end(), bytes.begin(), bytes.end());
                    } else {
                        shell_.receive(bytes, Clock::now());
                    }
                }
            }
        }
        std::lock_guard lock(mutex_);
        now = Clock::now();
        if (!rxWire_.empty()) {
            // the bytes whose last bit has reached the chip
            auto bt = byteTime(rxRate_);
            // At 9600, 5 ms after rxClock_ four bytes have arrived. The clock then moves on by
            // four byte times, not to now, so the remaining 0.83 ms counts towards the fifth.
            auto arrived = static_cast<std::size_t>(std::max<long long>(0, (now - rxClock_) / bt));
            arrived = std::min(arrived, rxWire_.size());
            if (arrived > 0) {
                std::vector<std::uint8_t> bytes(
                    rxWire_.begin(), rxWire_.begin() + static_cast<std::ptrdiff_t>(arrived));
                rxWire_.erase(rxWire_.begin(),
                              rxWire_.begin() + static_cast<std::ptrdiff_t>(arrived));
                rxClock_ += bt * static_cast<long long>(arrived);
                if (!pulled_) shell_.receive(bytes, now);
            }
        }
        // Taken even while pulled and then dropped, so that output never reaches unsent_.
        auto due = shell_.takeDue(now);
        if (!pulled_ && !due.empty()) {
            // Called with mutex_ held, so hostRate must not call a method of this chip that locks.
            unsigned host = options_.hostRate();
            // Without moving txClock_ up, idle time would count as sending time: one second of
            // silence at 9600 would let 960 bytes out in a burst.
            if (unsentAt_ == unsent_.size()) {
                unsent_.clear();
                unsentAt_ = 0;
                if (txClock_ < now) txClock_ = now;  // the line was idle
            }
            for (auto& out : due) {
                // Each piece is judged by the rate it carries, not by the shell's present rate.
                if (lineGarbles(out.rate, host)) garble(out.bytes);
                unsent_ += out.bytes;
            }
        }
        if (hungUp) {
            unsent_.clear();  // nobody on the line: the bytes are lost on the wire
            unsentAt_ = 0;
        } else if (unsentAt_ < unsent_.size()) {
            std::size_t allowed = unsent_.size() - unsentAt_;
            auto bt = byteTime(shell_.rate());
            if (options_.paced)
                allowed = std::min<std::size_t>(
                    allowed,
                    static_cast<std::size_t>(std::max<long long>(0, (now - txClock_) / bt)));
            if (allowed > 0) {
                // A refused write returns -1, which is also below allowed, so it counts as
                // blocked. Bytes not taken stay in unsent_ and do not advance txClock_.
                ssize_t put = ::write(fd_, unsent_.data() + unsentAt_, allowed);
                // the tool is not reading: wait until the terminal takes bytes again
                txBlocked_ = put < static_cast<ssize_t>(allowed);
                if (put > 0) {
                    unsentAt_ += static_cast<std::size_t>(put);
                    txClock_ += bt * static_cast<long long>(put);
                }
            }
        }
        if (hungUp) {
            // poll() reports the hang-up at once while no one holds the slave open.
            pollfd hangUpWait{wake_[0], POLLIN, 0};
            ::poll(&hangUpWait, 1, kHangUpPollMs);
        }
    }
}

// The thread writes to the terminal only under this mutex, so once this returns nothing more goes
// out until putBack().
void EmulatedChip::pull() {
    std::lock_guard lock(mutex_);
    pulled_ = true;
    unsent_.clear();
    unsentAt_ = 0;
    rxWire_.clear();
}

void EmulatedChip::putBack() {
    {
        std::lock_guard lock(mutex_);
        pulled_ = false;
        shell_.powerCycle(Clock::now());
    }
    // The thread may be asleep on a deadline from before the restart. Waking it after the lock is
    // released spares it a wait for the mutex.
    wake();
}

// Both queues are emptied so that no byte from before the restart crosses it. pulled_ is left
// alone: a pulled chip stays silent.
void EmulatedChip::powerCycle() {
    {
        std::lock_guard lock(mutex_);
        unsent_.clear();
        unsentAt_ = 0;
        rxWire_.clear();
        shell_.powerCycle(Clock::now());
    }
    wake();
}

// Bytes already queued keep the form they have; the new limit applies to those that follow.
void EmulatedChip::setGarbleAbove(unsigned rate) {
    std::lock_guard lock(mutex_);
    garbleAbove_ = rate;
}

// Returns a copy, which the caller can read without the lock while the chip goes on writing.
std::vector<std::uint8_t> EmulatedChip::flash() const {
    std::lock_guard lock(mutex_);
    return shell_.memory().flash();
}

void EmulatedChip::writeFlash(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    auto& flash = shell_.memory().flash();
    // Compares with the room left because offset + size could wrap. In a flash of 100 bytes, 11
    // bytes at 90 throw, and an empty write at 100 passes.
    if (offset > flash.size() || bytes.size() > flash.size() - offset)
        throw std::out_of_range("writeFlash past the flash");
    std::copy(bytes.begin(), bytes.end(), flash.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::uint32_t EmulatedChip::efuseWord(int bank, int word) const {
    std::lock_guard lock(mutex_);
    return shell_.memory().efuseWord(bank, word);
}

std::array<std::uint8_t, 6> EmulatedChip::wifiMac1() const {
    std::lock_guard lock(mutex_);
    return shell_.memory().wifiMac1();
}

std::array<std::uint8_t, 6> EmulatedChip::wifiMac2() const {
    std::lock_guard lock(mutex_);
    return shell_.memory().wifiMac2();
}

EfuseCounters EmulatedChip::efuseCounters() const {
    std::lock_guard lock(mutex_);
    return shell_.memory().efuseCounters();
}

ChipCounters EmulatedChip::counters() const {
    std::lock_guard lock(mutex_);
    return shell_.counters();
}

std::uint32_t EmulatedChip::registerValue(std::uint32_t address) const {
    std::lock_guard lock(mutex_);
    return shell_.memory().read(address);
}

unsigned EmulatedChip::rate() const {
    std::lock_guard lock(mutex_);
    return shell_.rate();
}

}  // namespace zn417::test
