#pragma once
// What one real chip does differently from another where the protocol leaves it open:
// line ends, echo by byte or by line, a banner, the prompt's form, reply timing, the hex
// style of register values, where its flash controller sits, its flash part, and the
// pace of its XMODEM receiver. Drawn deterministically from a seed.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zn417::test {

struct ChipPersonality {
    std::string lineEnd = "\r\n";
    bool echoEachByte = false;        // else the whole line once its line feed came
    std::vector<std::string> banner;  // lines before the first prompt after auto-baud
    std::string prompt = "?>";
    bool promptInPieces = false;  // "?" and ">" a little apart
    int replyDelayMaxMs = 5;
    bool upperHex = false;
    bool hexPrefix = true;
    std::uint32_t commandRegister = 0x08D00818;
    std::uint32_t dataRegister = 0x08D0081C;
    std::array<std::uint8_t, 3> jedec{0xEF, 0x40, 0x15};  // a 2 MiB part
    int cIntervalMs = 500;
    int ackDelayMaxMs = 2;
    int rebootMs = 300;
    int eraseMs = 200;
    bool rateLineFirst = false;  // "set baudrate N" before the "Xtal:" line
    int firmwareBootLines = 0;   // the firmware's own lines as "meta" starts it
    bool eraseTimeLine = false;  // a line after "erase OK" with the time it took

    // Forms a real chip may take that the seed never draws, for trying the tool on them:
    bool jedecFirstByteHigh = false;  // the data register holds EF4015, not 1540EF
    bool nakFirstEot = false;         // the receiver NAKs the first EOT and ACKs the next
    // A ROM that goes back to auto-baud when no command it knows comes within this time of
    // a rate switch (0: it stays at the rate until it restarts).
    int revertRateAfterMs = 0;

    static ChipPersonality fromSeed(std::uint64_t seed);
};

}  // namespace zn417::test
