/*
 * Turns a seed into one set of chip traits by taking numbers from a single generator in a fixed
 * order, so the same seed gives the same chip on each run.
 */
#include "tests/emulated_chip/chip_personality.h"

#include <random>

namespace zn417::test {

// Each pick uses up one number, so a draw added or moved between the others changes what the later
// traits get for existing seeds.
ChipPersonality ChipPersonality::fromSeed(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    ChipPersonality p;
    p.lineEnd = pick(2) ? "\r\n" : "\n";
    p.echoEachByte = pick(2);
    switch (pick(3)) {
        case 0:
            break;
        case 1:
            p.banner = {"ZN417 IAP v1.3"};
            break;
        default:
            p.banner = {"", "ZN417 boot rom", "flash: spi quad"};
            break;
    }
    p.prompt = pick(2) ? "?>" : "?> ";
    p.promptInPieces = pick(2);
    p.replyDelayMaxMs = 1 + pick(20);
    p.upperHex = pick(2);
    p.hexPrefix = pick(2);
    static constexpr std::uint32_t commandRegisters[] = {0x08D00818, 0x08D00820, 0x08D00830};
    int at = pick(3);
    p.commandRegister = commandRegisters[at];
    // The data register lies one 32-bit word behind, so 0x08D00820 goes with 0x08D00824.
    p.dataRegister = commandRegisters[at] + 4;
    static constexpr std::array<std::uint8_t, 3> parts[] = {
        {0xEF, 0x40, 0x15}, {0xC8, 0x40, 0x15}, {0x20, 0x40, 0x15}};  // Winbond, GD, XMC
    p.jedec = parts[pick(3)];
    p.cIntervalMs = 200 + pick(800);
    p.ackDelayMaxMs = pick(6);
    p.rebootMs = 100 + pick(900);
    p.eraseMs = 50 + pick(2000);  // a chip erase takes seconds on a real part
    p.rateLineFirst = pick(2);
    p.firmwareBootLines = pick(4);
    p.eraseTimeLine = pick(2);
    return p;
}

}  // namespace zn417::test
