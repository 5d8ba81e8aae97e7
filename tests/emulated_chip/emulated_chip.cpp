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

std::uint8_t garbleByte(std::uint8_t byte, std::uint64_t seed, std::uint64_t position) {
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + position;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<std::uint8_t>(byte ^
                                     static_cast<std::uint8_t>(1 + x % 255));  // never itself
}
}  // namespace

EmulatedChip::EmulatedChip(int masterFd, EmulatedChipOptions options)
    : fd_(masterFd),
      options_(std::move(options)),
      personality_(options_.personality ? *options_.personality
                                        : ChipPersonality::fromSeed(options_.seed)),
      shell_(personality_, options_.seed, Clock::now()),
      garbleAbove_(options_.garbleAbove) {
    if (!options_.hostRate) throw std::invalid_argument("EmulatedChip needs hostRate");
    if (options_.wifiMac1) shell_.memory().setWifiMac1(*options_.wifiMac1);
    if (options_.log) shell_.setLog(options_.log);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

EmulatedChip::~EmulatedChip() {
    stop_ = true;
    wake();
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void EmulatedChip::wake() {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
}

bool EmulatedChip::lineGarbles(unsigned chipRate, unsigned hostRate) const {
    return chipRate != hostRate || (garbleAbove_ != 0 && chipRate > garbleAbove_);
}

void EmulatedChip::garble(std::string& bytes) {
    for (auto& c : bytes)
        c = static_cast<char>(garbleByte(static_cast<std::uint8_t>(c), options_.seed, garbled_++));
}

void EmulatedChip::garble(std::vector<std::uint8_t>& bytes) {
    for (auto& b : bytes) b = garbleByte(b, options_.seed, garbled_++);
}

void EmulatedChip::run() {
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
        int timeoutMs;
        bool hungUp = false;
        {
            std::lock_guard lock(mutex_);
            auto next = shell_.nextEvent();
            timeoutMs = 1000;
            if (next) {
                auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
                timeoutMs = static_cast<int>(std::clamp<long long>(wait.count(), 0, 1000));
            }
        }
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        {
            std::lock_guard lock(mutex_);
            if (!unsent_.empty()) fds[1].events |= POLLOUT;
        }
        int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents & POLLHUP) hungUp = true;
        if (fds[1].revents & POLLIN) {
            ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got > 0) {
                unsigned host = options_.hostRate();
                std::lock_guard lock(mutex_);
                if (!pulled_) {
                    std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + got);
                    if (lineGarbles(shell_.rate(), host)) garble(bytes);
                    shell_.receive(bytes, Clock::now());
                }
            }
        }
        {
            std::lock_guard lock(mutex_);
            auto due = shell_.takeDue(Clock::now());
            if (!pulled_ && !due.empty()) {
                unsigned host = options_.hostRate();
                for (auto& out : due) {
                    if (lineGarbles(out.rate, host)) garble(out.bytes);
                    unsent_ += out.bytes;
                }
            }
            if (hungUp) {
                unsent_.clear();  // nobody on the line: the bytes are lost on the wire
            } else if (!unsent_.empty()) {
                ssize_t put = ::write(fd_, unsent_.data(), unsent_.size());
                if (put > 0) unsent_.erase(0, static_cast<std::size_t>(put));
            }
        }
        if (hungUp) {
            // poll() reports the hang-up at once while no one holds the slave open.
            pollfd wait{wake_[0], POLLIN, 0};
            ::poll(&wait, 1, kHangUpPollMs);
        }
    }
}

void EmulatedChip::pull() {
    std::lock_guard lock(mutex_);
    pulled_ = true;
    unsent_.clear();
}

void EmulatedChip::putBack() {
    {
        std::lock_guard lock(mutex_);
        pulled_ = false;
        shell_.powerCycle(Clock::now());
    }
    wake();
}

void EmulatedChip::powerCycle() {
    {
        std::lock_guard lock(mutex_);
        unsent_.clear();
        shell_.powerCycle(Clock::now());
    }
    wake();
}

void EmulatedChip::setGarbleAbove(unsigned rate) {
    std::lock_guard lock(mutex_);
    garbleAbove_ = rate;
}

std::vector<std::uint8_t> EmulatedChip::flash() const {
    std::lock_guard lock(mutex_);
    return shell_.memory().flash();
}

void EmulatedChip::writeFlash(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    auto& flash = shell_.memory().flash();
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
