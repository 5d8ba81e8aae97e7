#pragma once
// An emulated ZN417 chip written from the chip's protocol alone, independent of sim/: a
// second opinion on what the tool sends. It serves one chip on the master side of a
// pseudo-terminal on a thread of its own; the tool opens the slave side (or the device
// node umockdev backs with it).
//
//   auto pty = zn417::test::openPty();
//   zn417::test::EmulatedChipOptions options;
//   options.hostRate = [fd = pty.master] { return zn417::test::terminalRate(fd); };
//   options.wifiMac1 = {0x02, 0, 0, 0, 0, 0x2a};
//   zn417::test::EmulatedChip chip(pty.master, options);
//   // run `zn417 burn --port <pty.slavePath> ...`, then look at chip.flash(),
//   // chip.counters(), chip.efuseWord(...)
//
// Like a real chip it starts in auto-baud (a "U" at 9600 wakes its boot shell) and keeps
// the last rate a tool chose ("b RATE") until it reboots or is power-cycled. Bytes sent
// while the tool's rate differs from the chip's arrive garbled, deterministically, one
// for one, in both directions; so do all bytes while the chip's rate is above
// `garbleAbove`. Where a real chip may vary (line ends, echo by byte or by line, a
// banner, the prompt in pieces, reply and ACK timing, register hex style, flash part,
// controller addresses) the `seed` decides; `personality` gives a chip of one's own, also
// with forms no seed draws (the data register's JEDEC byte order, a NAK for the first
// EOT, a ROM that goes back to auto-baud when no command follows its rate switch). The chip sets
// the fd non-blocking; a test closes it after the chip is gone.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/emulated_chip/chip_shell.h"
#include "tests/emulated_chip/pty_rate.h"

namespace zn417::test {

struct EmulatedChipOptions {
    std::function<unsigned()> hostRate;  // the rate the tool set on its side of the line
    std::uint64_t seed = 1;
    unsigned garbleAbove = 0;  // 0: a clean line at every rate
    // Bytes take their wire time (10 bits a byte) both ways, as on a real UART; else the
    // line is as fast as the pseudo-terminal.
    bool paced = false;
    std::optional<std::array<std::uint8_t, 6>> wifiMac1;  // as written, aa first
    std::optional<ChipPersonality> personality;           // else drawn from `seed`
    // Told every command line the chip takes and every change of its state, on the
    // chip's thread (keep it short).
    std::function<void(const std::string&)> log;
};

class EmulatedChip {
  public:
    EmulatedChip(int masterFd, EmulatedChipOptions options);
    ~EmulatedChip();  // stops and joins the chip's thread; does not close the fd
    EmulatedChip(const EmulatedChip&) = delete;
    EmulatedChip& operator=(const EmulatedChip&) = delete;

    // The chip taken out of its socket: silent, deaf. Put back, it powers up again.
    void pull();
    void putBack();
    // Off and on: auto-baud again at 9600; flash and eFuse kept.
    void powerCycle();
    void setGarbleAbove(unsigned rate);

    std::vector<std::uint8_t> flash() const;
    void writeFlash(std::size_t offset, const std::vector<std::uint8_t>& bytes);
    std::uint32_t efuseWord(int bank, int word) const;
    std::array<std::uint8_t, 6> wifiMac1() const;
    std::array<std::uint8_t, 6> wifiMac2() const;
    EfuseCounters efuseCounters() const;
    ChipCounters counters() const;
    std::uint32_t registerValue(std::uint32_t address) const;
    unsigned rate() const;
    ChipPersonality personality() const { return personality_; }

  private:
    using Clock = std::chrono::steady_clock;
    int fd_;
    EmulatedChipOptions options_;
    ChipPersonality personality_;
    int wake_[2] = {-1, -1};  // a pipe that ends the thread's wait
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    // Guarded by mutex_; the chip's thread runs it, tests read it.
    ChipShell shell_;
    bool pulled_ = false;
    unsigned garbleAbove_;
    std::uint64_t garbled_ = 0;        // bytes garbled so far: the garbling's position
    std::string unsent_;               // bytes on their way to the master, already garbled
    std::size_t unsentAt_ = 0;         // how much of unsent_ has gone
    bool txBlocked_ = false;           // the terminal took less than was written
    Clock::time_point txClock_;        // paced: when the wire is done with the bytes sent so far
    std::deque<std::uint8_t> rxWire_;  // paced: bytes the tool wrote, still on the wire
    Clock::time_point rxClock_;
    unsigned rxRate_ = 9600;
    std::thread thread_;

    static std::chrono::nanoseconds byteTime(unsigned rate);
    void run();
    void pump();
    bool lineGarbles(unsigned chipRate, unsigned hostRate) const;
    void garble(std::string& bytes);
    void garble(std::vector<std::uint8_t>& bytes);
    void wake();
};

}  // namespace zn417::test
