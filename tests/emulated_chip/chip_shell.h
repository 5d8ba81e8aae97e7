#pragma once
// The ZN417's boot shell and its firmware's meta mode as bytes in and timed bytes out,
// without a terminal: auto-baud on "U" at 9600, the "?>" prompt, "b RATE", registers,
// flash commands, the XMODEM receivers, the kept areas, and a reboot back to auto-baud.
// Output is queued with the time it is due and the rate it goes out at; the line (see
// emulated_chip.h) puts it on the wire.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tests/emulated_chip/chip_memory.h"
#include "tests/emulated_chip/chip_personality.h"
#include "tests/emulated_chip/xmodem_receiver.h"

namespace zn417::test {

inline constexpr unsigned kAutoBaudRate = 9600;

// What a test can assert on.
struct ChipCounters {
    std::vector<std::string> commands;  // every command line the shell or meta mode took
    unsigned blocksAcked = 0;  // XMODEM blocks written, both receivers (a repeat not again)
    unsigned blocksNaked = 0;
    unsigned blocksRepeated = 0;  // a block sent again after the chip had taken it
    unsigned transfersDone = 0;   // transfers that ended with an acknowledged EOT
    unsigned rateSwitches = 0;    // "b RATE" obeyed
    unsigned syncs = 0;           // auto-baud "U" answered
    unsigned reboots = 0;         // meta_reboot and power-cycles
    unsigned areasRestored = 0;   // meta_restore data taken in full
};

class ChipShell {
  public:
    using Clock = std::chrono::steady_clock;

    struct Output {
        std::string bytes;
        unsigned rate;  // the chip's rate when they leave it
    };

    ChipShell(const ChipPersonality& personality, std::uint64_t seed, Clock::time_point now);

    void receive(std::span<const std::uint8_t> bytes, Clock::time_point now);
    // Runs the timers (a receiver's "C", a stalled frame, a reboot) and hands over what
    // is due on the wire by `now`.
    std::vector<Output> takeDue(Clock::time_point now);
    std::optional<Clock::time_point> nextEvent() const;

    unsigned rate() const { return rate_; }
    // Told every command line and every change of state, on the caller's thread.
    void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
    void powerCycle(Clock::time_point now);

    ChipMemory& memory() { return memory_; }
    const ChipMemory& memory() const { return memory_; }
    const ChipCounters& counters() const { return counters_; }

  private:
    enum class Mode { AutoBaud, Shell, Meta, Xmodem, MetaXmodemMenu, RestoreData, Rebooting };

    struct Pending {
        Clock::time_point due;
        std::string bytes;
        std::function<void()> action;  // runs when due, before later items
    };

    ChipPersonality personality_;
    std::function<void(const std::string&)> log_;
    std::mt19937_64 random_;
    ChipMemory memory_;
    ChipCounters counters_;
    Mode mode_ = Mode::AutoBaud;
    unsigned rate_ = kAutoBaudRate;
    Clock::time_point now_;
    std::deque<Pending> pending_;
    std::string line_;
    bool lineTooLong_ = false;
    std::unique_ptr<XmodemReceiver> receiver_;
    bool receiverIsMeta_ = false;
    unsigned blocksBefore_ = 0;  // blocks of the receivers before this one
    unsigned repeatsBefore_ = 0;
    // meta_restore in progress
    std::size_t restoreOffset_ = 0;
    std::size_t restoreSize_ = 0;
    std::vector<std::uint8_t> restoreData_;
    Clock::time_point restoreLastByte_;
    int metaMenuStep_ = 0;                           // "m" then "x" after "meta_xmodem"
    std::optional<Clock::time_point> revertRateAt_;  // a switch not yet confirmed by a command
    unsigned unknownCommands_ = 0;

    Clock::time_point lastDue() const;
    void send(std::string bytes, int delayMs = -1);
    void after(int delayMs, std::function<void()> action);
    void sendLine(const std::string& text, int delayMs = -1);
    void sendPrompt();
    int jitter();
    void note(const std::string& what) {
        if (log_) log_(what);
    }
    std::string hex(std::uint32_t value);

    void lineByte(std::uint8_t byte);
    void command(const std::string& line);
    void shellCommand(const std::string& line);
    void metaCommand(const std::string& line);
    bool registerCommand(const std::string& line);
    void startReceiver(bool meta);
    void receiverReply(const std::string& reply);
    void receiverEnded();
    void restoreByte(std::uint8_t byte);
    void reboot(int delayMs);
};

}  // namespace zn417::test
