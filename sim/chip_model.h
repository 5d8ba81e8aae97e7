#pragma once
// The simulated ZN417 chip as a pure model: bytes in, bytes out, a clock. No
// terminal, no threads: the pseudo-terminal endpoint (sim/pty_endpoint) drives it.
//
// Contract with the endpoint (the chip-model side may add members, not change these):
//   receive(bytes, hostBaud, now)  bytes the host sent; hostBaud is the rate the host's
//                                  side of the line runs at. When it differs from
//                                  baudrate(), the model garbles them as a real UART would.
//   transmit(now)                  bytes the chip sends from now on (drained by the call).
//   nextWake()                     when transmit() may next have something without new input
//                                  (slow replies, the reboot pause); nullopt = only on input.
//   baudrate()                     the chip's current UART rate.
//   lineCut()                      true once a "cut the line" fault fired: the endpoint closes.
//
// Details of the contract:
//   - transmit() hands out at most kMaxTransmitChunk bytes per call (a hostile endless line
//     is generated lazily); when more is ready, nextWake() returns a time <= now.
//   - Bytes the chip sent at a rate other than the host's last known rate (the hostBaud of
//     the latest receive(), or setHostBaud()) come out of transmit() garbled too.
//   - The model is not thread-safe: the endpoint serialises every call (and test inspection).
//
// The chip: after power-up it waits for the auto-baud character "U" at 9600, then runs its
// boot shell (CR LF line ends, "?>" prompt without a line end after each answer, every
// command line echoed first, CR ignored, empty lines ignored). "b RATE" answers "Xtal:..."
// at the old rate, then moves; the UART stays at that rate until powerCycle() or a reboot,
// whoever opens or closes the port: a "U" at 9600 is noise to it then, as on a real chip.
// At 9600 a "U" at the start of an idle line shows the prompt again. Firmware meta mode ("meta",
// only with firmware in flash) adds the meta_* commands; the shell's commands work there too. Flash
// is NOR-like: the boot shell's "xmodem" (from offset 0) only clears bits, so "f erase" must come
// first, while the firmware's "meta_xmodem" (at kXipImageOffset) and "meta_restore=" erase what
// they write. Flash is mapped for "regr" at 0x80000000: firmware is present when the magic
// 0xEDD1E164 stands (little endian) at flash offset 0x2c or 0x6c, so an image that carries it is
// firmware after a burn, and "f erase" removes it. "meta_backup=AREA" reports the used part of the
// area (up to its last byte that is not 0xFF). Receiver timing: "C" (or NAK) at once and every
// xmodemPokeMs until a block starts, giving up after 60; a torn block is NAKed after 1 s; 10 s of
// silence between blocks gets a NAK, the sixth ends the transfer; "meta_restore=" data that stops
// for 5 s is dropped (answer "ER"). ChipConfig: hasFirmware shapes the flash at construction;
// flashSize is kept within [kMinFlashSize, kMaxFlashSize]; faults are read when they apply, so
// tests may change them.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/chip_config.h"
#include "sim/efuse_model.h"
#include "sim/fault_rng.h"
#include "sim/wire_log.h"

namespace zn417::sim {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// One kept flash area of the firmware's meta mode.
struct FlashArea {
    std::string_view name;
    std::uint32_t offset;
    std::uint32_t size;
};

// The nine areas at fixed offsets inside the 2 MiB flash, in the tool's backup order.
inline constexpr std::array<FlashArea, 9> kFlashAreas{{
    {"bl", 0x001000, 0x00F000},
    {"fota", 0x150000, 0x080000},
    {"rf", 0x1FD000, 0x001000},
    {"mac", 0x1FE000, 0x001000},
    {"pad", 0x1FC000, 0x001000},
    {"rom_boot", 0x000000, 0x001000},  // image header: the firmware magic lives here
    {"user_raw", 0x1F0000, 0x00C000},
    {"main", 0x010000, 0x140000},  // "meta_xmodem" lands the XIP image here
    {"fs", 0x1D0000, 0x020000},
}};

const FlashArea* findFlashArea(std::string_view name);

inline constexpr std::uint32_t kFirmwareMagic = 0xEDD1E164;
inline constexpr std::uint32_t kFlashMapBase = 0x80000000;
inline constexpr std::uint32_t kPlainMagicOffset = 0x2c;
inline constexpr std::uint32_t kSecureMagicOffset = 0x6c;
inline constexpr std::uint32_t kXipImageOffset = 0x010000;  // the "main" area
inline constexpr unsigned kSyncBaudrate = 9600;
inline constexpr std::size_t kMinFlashSize = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxFlashSize = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxTransmitChunk = 64 * 1024;
inline constexpr std::size_t kEndlessLineBytes = 8 * 1024 * 1024;

// Flash controller registers of the read-identification sequence.
// 0x08D00800 reads as the command register's address, 0x08D00804 as the data register's;
// 0x08D00814 takes the reply length in bytes, a 1 written to 0x08D00810 runs the command.
inline constexpr std::uint32_t kFlashCmdAddrRegister = 0x08D00800;
inline constexpr std::uint32_t kFlashDataAddrRegister = 0x08D00804;
inline constexpr std::uint32_t kFlashGoRegister = 0x08D00810;
inline constexpr std::uint32_t kFlashLengthRegister = 0x08D00814;
inline constexpr std::uint32_t kFlashCmdRegister = 0x08D00808;
inline constexpr std::uint32_t kFlashDataRegister = 0x08D0080C;

class ChipModel {
  public:
    enum class Mode {
        AwaitingSync,  // after power-up or reboot: only "U" at 9600 wakes the shell
        Shell,         // boot shell
        Meta,          // firmware meta mode
        MetaXmodem,    // after "meta_xmodem": waits for "m" then "x"
        Xmodem,        // XMODEM-1K receiver
        RestoreData,   // taking the raw bytes of "meta_restore="
        Rebooting,     // after "meta_reboot": deaf until the pause is over
    };

    explicit ChipModel(ChipConfig config = {});

    // --- the endpoint's contract ---
    void receive(const Bytes& bytes, unsigned hostBaud, Clock::time_point now);
    Bytes transmit(Clock::time_point now);
    std::optional<Clock::time_point> nextWake() const;
    unsigned baudrate() const { return baud_; }
    bool lineCut() const { return lineCut_; }
    // Optional: the endpoint may report a host rate change that came without bytes.
    void setHostBaud(unsigned hostBaud) { hostBaud_ = hostBaud; }

    // Power off and on: the flash and the programmed eFuse bits stay, everything else
    // (rate, mode, registers, pending output) starts afresh.
    void powerCycle();

    // --- inspection and set-up for tests ---
    Mode mode() const { return mode_; }
    const Bytes& flash() const { return flash_; }
    void loadFlash(std::size_t offset, const Bytes& bytes);  // bytes past the end are dropped
    bool hasFirmware() const;
    const WireLog& wireLog() const { return log_; }
    WireLog& wireLog() { return log_; }
    std::vector<std::string> commandLines() const { return log_.commandLines(); }
    std::vector<std::string> qeCommands() const { return qeCommands_; }
    int eraseCount() const { return eraseCount_; }
    int rebootCount() const { return rebootCount_; }
    int xmodemTransfers() const { return xmodemTransfers_; }  // completed by EOT
    std::size_t lastXmodemBytes() const { return lastXmodemBytes_; }
    bool stepFaultBegun() const { return stepFaultBegun_; }
    // When a step's swap fault wants this chip pulled from its socket (nullopt: never).
    std::optional<Clock::time_point> pullAt() const { return pullAt_; }
    EfuseModel& efuse() { return efuse_; }
    const EfuseModel& efuse() const { return efuse_; }
    ChipConfig& config() { return config_; }
    const ChipConfig& config() const { return config_; }
    // Plain registers as "regw" left them (not the flash map, controller or eFuse).
    std::optional<std::uint32_t> storedRegister(std::uint32_t address) const;

  private:
    struct OutSegment {
        Bytes data;
        std::size_t pos = 0;
        std::size_t fillerLeft = 0;  // lazily generated text without LF (hostile endless line)
        std::size_t fillerDone = 0;
        Clock::time_point release;
        unsigned rate = 0;  // the chip's rate when sent; 0 = noise, never garbled again
    };
    struct XmodemState {
        std::size_t baseOffset = 0;
        bool eraseAhead = false;  // firmware receiver: erase each sector before writing it
        std::size_t erasedTo = 0;
        bool started = false;  // a first block header arrived
        std::uint8_t lastBlock = 0;
        std::size_t written = 0;
        int blocksSeen = 0;  // complete frames, good or bad
        int accepted = 0;
        int silentNaks = 0;
        int pokes = 0;  // "C"/NAK sent while waiting
        bool canSeen = false;
        Bytes block;
        Clock::time_point lastByte;
        Clock::time_point nextPoke;
    };

    // input
    void takeByte(std::uint8_t byte, bool baudMatches, unsigned hostBaud, Clock::time_point now);
    void lineByte(std::uint8_t byte, Clock::time_point now);
    void handleLine(const std::string& line, Clock::time_point now);
    void shellCommand(const std::string& line, Clock::time_point now);
    void replyAndPrompt(const std::string& text, Clock::time_point now);
    void baudrateCommand(const std::string& arg, Clock::time_point now);
    // The "f ..." commands; false for one the shell does not know.
    bool flashCommand(const std::string& line, const std::vector<std::string>& w,
                      Clock::time_point now);
    void quadEnableCommand(const std::string& line, const std::vector<std::string>& w,
                           Clock::time_point now);
    void dumpCommand(const std::string& arg, Clock::time_point now);
    Bytes dumpReply(std::size_t count);  // the flash's first count bytes as the faults bring them
    void enterMeta(Clock::time_point now);
    bool metaCommand(const std::string& line, Clock::time_point now);
    void registerRead(const std::string& arg, Clock::time_point now);
    void registerWrite(const std::string& args, Clock::time_point now);
    std::uint32_t readRegister(std::uint32_t address) const;
    void writeRegister(std::uint32_t address, std::uint32_t value);
    void restoreByte(std::uint8_t byte, Clock::time_point now);
    void finishRestore(Clock::time_point now);
    void advanceRestore(Clock::time_point now);
    Clock::time_point restoreDeadline() const;

    // XMODEM receiver
    void startXmodem(std::size_t baseOffset, bool eraseAhead, Clock::time_point now);
    void xmodemByte(std::uint8_t byte, Clock::time_point now);
    void xmodemBlockComplete(Clock::time_point now);
    void endXmodem(const std::string& line, Clock::time_point now);
    void xmodemControl(std::uint8_t byte, Clock::time_point now,
                       std::chrono::milliseconds late = {});
    std::chrono::milliseconds ackDelay(int block) const;  // the ack-delay fault
    void advanceXmodem(Clock::time_point now);
    Clock::time_point xmodemDeadline() const;

    // time
    void advance(Clock::time_point now);
    // The chip as its boot ROM leaves it: waiting for "U" at 9600, no line, registers,
    // transfer or restore under way. Flash, eFuse and pending output are the callers' part.
    void boot();

    // a fault that begins at a step (step_fault.cpp); None when it does not begin here
    StepFault::Kind stepFault(std::string_view step, Clock::time_point now);
    void restart(Clock::time_point now);

    // output
    void sendLine(const std::string& text, Clock::time_point now);  // adds CR LF, logs it
    void sendText(const std::string& text, Clock::time_point now);  // as is, logged as a reply
    void sendRaw(Bytes data, Clock::time_point now);                // logged as a raw block
    void sendPrompt(Clock::time_point now);
    void sendEndless(Clock::time_point now);
    void sendNoise(std::size_t count, Clock::time_point now);
    void enqueue(Bytes data, Clock::time_point release, unsigned rate);
    Clock::time_point replyRelease(Clock::time_point now);
    std::uint8_t noiseByte(FaultRng& rng);

    void eraseRange(std::size_t offset, std::size_t size);
    std::size_t usedSize(const FlashArea& area) const;

    ChipConfig config_;
    Bytes flash_;
    EfuseModel efuse_;
    WireLog log_;
    FaultRng lineRng_;     // noise of mismatched rates and reboots
    FaultRng blockRng_;    // NAK and corruption of XMODEM blocks
    FaultRng outputRng_;   // dropped and garbled output bytes
    FaultRng contentRng_;  // initial flash content
    FaultRng flipRng_;     // where a "meta_get=" reply is damaged
    int metaFlipsDone_ = 0;
    std::optional<Clock::time_point> pullAt_;  // a step's swap fault: the chip is pulled then

    Mode mode_ = Mode::AwaitingSync;
    unsigned baud_ = kSyncBaudrate;
    unsigned hostBaud_ = 0;      // 0 = not known yet
    double rateCredit_ = 0.0;    // fractional bytes of garbled input
    double outputCredit_ = 0.0;  // ... and of garbled output
    bool lineCut_ = false;
    std::int64_t hostBytes_ = 0;

    std::string line_;
    bool lineOverflow_ = false;

    std::map<std::uint32_t, std::uint32_t> registers_;
    std::uint32_t flashCmd_ = 0;
    std::uint32_t flashLength_ = 0;
    std::uint32_t flashData_ = 0;

    std::vector<std::string> qeCommands_;
    int eraseCount_ = 0;
    int rebootCount_ = 0;
    int xmodemTransfers_ = 0;
    int dumps_ = 0;
    std::size_t lastXmodemBytes_ = 0;
    int metaGetRequests_ = 0;
    int stepsMatched_ = 0;
    bool stepFaultBegun_ = false;
    bool nakEveryBlock_ = false;

    XmodemState xm_;
    Mode afterXmodem_ = Mode::Shell;

    const FlashArea* restoreArea_ = nullptr;
    std::size_t restoreSize_ = 0;
    Bytes restoreData_;
    Clock::time_point restoreLastByte_;

    Clock::time_point rebootUntil_;

    std::deque<OutSegment> out_;
    Clock::time_point lastRelease_{};
};

}  // namespace zn417::sim
