#pragma once
// How one simulated chip behaves: its flash part, its firmware, and the faults it
// injects. Faults are deterministic for a given seed.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zn417::sim {

// A fault that begins at one step of a flow: the `nth` command line that is `step` or
// starts with it followed by a space or "=" (or `step` itself ends in one), or the
// `nth` XMODEM block ("block") or end of transfer ("eot") the chip receives.
struct StepFault {
    enum class Kind {
        None,
        Silent,   // the step is not carried out and the chip says nothing more
        Garbage,  // the chip goes on working but everything it sends is noise
        Cut,      // the line is closed
        Reset,    // the chip restarts: boot state at 9600, RAM lost, flash kept
        Nak,      // the command is answered with an error; this and every later block
                  // (or end of transfer) is NAKed
        Slow,     // from this step on every reply line comes kSlowStepDelayMs late (a
                  // chip that works, slowly: within the host's time-outs)
        Swap,     // the step is carried out, then the operator pulls the chip and puts
                  // another in (its own WIFI_MAC1 and areas) about 2 s later
    };
    static constexpr int kSlowStepDelayMs = 600;
    Kind kind = Kind::None;
    std::string step;
    int nth = 1;
};

struct Faults {
    bool silent = false;            // answers nothing at all
    bool noPrompt = false;          // echoes "U" but never sends a "?>" line
    bool neverConfirmRate = false;  // "b RATE" is never answered with "Xtal:"
    unsigned noRateAbove = 0;       // ... nor a "b RATE" above this rate (0: every rate confirmed)
    // Above this rate the line damages every XMODEM block on its way to the chip, which
    // NAKs it; short command lines still pass (0: a clean line at every rate).
    unsigned garbleAboveRate = 0;
    bool noEcho = false;       // command lines are not echoed
    int nakFirstBlocks = 0;    // the XMODEM receiver NAKs the first K blocks it gets
    double nakRate = 0.0;      // ... and each later block with probability p
    double corruptRate = 0.0;  // a block is taken as corrupted (CRC fails) with probability p
    double dropRate = 0.0;     // each byte the chip sends is lost with probability p
    double garbleRate = 0.0;   // each byte the chip sends is replaced by noise with probability p
    std::int64_t cutAfterBytes = -1;  // the line is cut (master closed) after N bytes from the host
    int cutAfterBlocks = 0;           // the line is cut once the receiver has taken K blocks
    int replyDelayMs = 0;             // every reply line comes this late
    int ackDelayMs = 0;               // the XMODEM receiver's ACKs come this late ...
    int ackDelayBlock = 0;  // ... only the one that takes this block (1 = the first; 0: every ACK)
    int refuseBlock = 0;    // the receiver NAKs every copy of this block (1 = the first)
    bool hostileEndlessLine = false;     // replies to a command with megabytes of text without LF
    bool hostileMetaSize = false;        // "meta_backup=" answers "meta_size=4294967295"
    bool hostileRegisterValues = false;  // "regr" answers a value that is not hex
    int failMetaGet = 0;                 // the first N "meta_get=" requests send nothing
    std::int64_t weakFlashByte = -1;     // this flash offset programs wrong (one bit flipped)
    bool refuseRestore = false;          // "meta_restore=" is answered with an error
    bool restoreNoWrite = false;         // "meta_restore=" data is answered "OK", not written
    int metaFlips = 0;  // the first N "meta_get=" replies carry one byte flipped (-1: every one)
    int dumpLeadBytes = 0;           // "f dump" sends this many stray CR/LF bytes first
    bool dumpNoise = false;          // "f dump" sends noise (new each time), not the flash
    std::int64_t dumpFlipByte = -1;  // the first "f dump" sends this byte with one bit flipped
    int dumpLoseBytes = 0;           // every "f dump" loses this many data bytes on the line
    int efuseBitsThenSag = -1;       // the eFuse programs this many bits, then no more (-1: all)
    StepFault atStep{};
    std::uint64_t seed = 1;
};

// An operator at the chip's socket who swaps the chip after each burn. The chip counts
// as burned once the host did more with it than look for it (the "U" of auto-baud, CANs,
// a rate command) and has then done nothing but look for it for idleMs; the operator takes
// it away (the line falls silent) for awayMs plus up to spreadMs more, and puts a new chip
// in: powered up, fresh flash, its own WIFI_MAC1. awayMs < 0: no operator, the chip stays.
struct OperatorSwap {
    int awayMs = -1;
    int spreadMs = 0;
    int idleMs = 800;
    // 0: each new chip's WIFI_MAC1 is drawn from the socket's seed. Else the k-th chip
    // put in has the socket's first chip's WIFI_MAC1 plus k times this (a farm of N
    // sockets counting up from one address: N), so that a farm's chips are one range.
    std::uint64_t wifiMac1Step = 0;
};

struct ChipConfig {
    // WIFI_MAC1 programmed into the eFuse at the factory (0: an unprogrammed eFuse).
    std::uint64_t wifiMac1 = 0;
    // The first of the simulated chips' own factory WIFI_MAC1s (locally administered).
    static constexpr std::uint64_t kFactoryWifiMac1 = 0x025A00000001ULL;
    std::uint32_t jedec = 0x1540c8;  // flash identification: a 2 MiB flash (capacity code 0x15)
    bool hasFirmware = true;         // the firmware magic is present in flash
    std::size_t flashSize = 2 * 1024 * 1024;
    bool xmodemCrc = true;    // receiver asks "C" (CRC) or NAK (checksum)
    int rebootPauseMs = 300;  // "meta_reboot": pause before the boot shell is back
    int xmodemPokeMs = 1000;  // the receiver repeats its "C" (or NAK) this often
    // What a healthy chip may vary: the meta banner before or after its "OK", and
    // log lines that follow a prompt some time after it.
    bool metaBannerFirst = false;
    int tailLines = 0;
    int tailDelayMs = 0;
    // The line reaches the tool through a USB serial adapter with this latency
    // timer (0: no adapter, bytes reach the tool as they leave the line).
    int usbLatencyMs = 0;
    // With pacing: the chip's bytes leave at this share of its rate, as from a chip or
    // adapter that stalls between bytes (100: the full rate).
    int sendPercent = 100;
    OperatorSwap swap;
    Faults faults;
};

}  // namespace zn417::sim
