// The chip model's XMODEM-1K receiver, driven by a tiny sender in the test.
#include <gtest/gtest.h>

#include "chip_harness.h"

namespace zn417::sim::test {
namespace {

// Control bytes of the protocol, declared as char so that they compare directly with the strings
// drain() returns.
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCan = 0x18;

// A harness whose chip is already waiting for the first block when the constructor returns:
// synchronised at 921600, flash erased unless told otherwise, and the xmodem command given. What
// the chip sent on entering the transfer is kept in opening, so a later drain() starts with the
// answer to the first frame.
struct Receiver : ChipHarness {
    explicit Receiver(bool crc, bool erased = true) : ChipHarness(configFor(crc)) {
        sync(921600);
        if (erased) command("f erase");
        opening = command("xmodem");
    }
    // Static because it supplies the argument for the base class constructor, at a time when this
    // object's own members do not exist yet.
    static ChipConfig configFor(bool crc) {
        ChipConfig config;
        config.xmodemCrc = crc;
        return config;
    }
    // Sends one frame and returns the chip's one-byte answer (or what it sent).
    std::string frame(std::uint8_t number, const Bytes& data) {
        // The check type is taken from the chip's own configuration, so sender and receiver agree
        // in both modes.
        send(xmodemFrame(number, data, chip.config().xmodemCrc));
        return drain();
    }
    std::string opening;
};

TEST(ChipXmodem, ReceivesAnImageInCrcAndChecksumModeIntoFlashFromOffsetZero) {
    for (bool crc : {true, false}) {
        Receiver r(crc);
        // Two lines (the echo and one more), then the mode byte.
        EXPECT_EQ(r.opening.substr(0, 8), "xmodem\r\n");
        // The receiver picks the check: 'C' asks for CRC blocks, a NAK for the plain checksum.
        EXPECT_EQ(r.opening.back(), crc ? 'C' : kNak);
        EXPECT_EQ(std::count(r.opening.begin(), r.opening.end(), '\n'), 2);

        // The last 100 bytes travel in a 128-byte block, so the chip counts 1024 + 1024 + 128 =
        // 2176 bytes. The fill therefore starts at offset 2148, and offset 2176 is the first byte
        // that must still be erased.
        Bytes image = patternBytes(1024 + 1024 + 100, 9);
        EXPECT_EQ(r.frame(1, Bytes(image.begin(), image.begin() + 1024)), std::string(1, kAck));
        // Sending block 1 again is what a sender does when an ACK got lost. Had the chip stored it
        // a second time, block 2 would land 1024 bytes too far and the comparison with the image
        // below would fail.
        EXPECT_EQ(r.frame(1, Bytes(image.begin(), image.begin() + 1024)), std::string(1, kAck))
            << "a repeated block is acknowledged and dropped";
        EXPECT_EQ(r.frame(2, Bytes(image.begin() + 1024, image.begin() + 2048)),
                  std::string(1, kAck));
        EXPECT_EQ(r.frame(3, Bytes(image.begin() + 2048, image.end())), std::string(1, kAck))
            << "a 128-byte block";
        // EOT ends the transfer. The chip answers with an ACK and then its closing text, so the
        // two are checked separately.
        r.send(Bytes{0x04});
        std::string end = r.drain();
        EXPECT_EQ(end[0], kAck);
        EXPECT_NE(end.find("2176 bytes OK"), std::string::npos);

        const Bytes& flash = r.chip.flash();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        EXPECT_EQ(flash[image.size()], 0x1A);  // the sender's fill is written too
        EXPECT_EQ(flash[2048 + 128], 0xFF);
        EXPECT_EQ(r.chip.xmodemTransfers(), 1);
        EXPECT_EQ(r.chip.lastXmodemBytes(), 2176u);
        EXPECT_EQ(r.chip.mode(), ChipModel::Mode::Shell);
        EXPECT_NE(r.command("regr 0x0").find("read"), std::string::npos);
    }
}

TEST(ChipXmodem, BlockNumbersWrapPastTwoHundredFiftyFive) {
    Receiver r(true);
    const std::size_t blocks = 300;
    Bytes image = patternBytes(blocks * 1024, 1);
    for (std::size_t i = 0; i < blocks; ++i) {
        // The number is one byte and starts at 1: i = 254 gives 255, i = 255 gives 0 and i = 256
        // gives 1 again. That second block 1 must be taken as new data and not as a repeat of the
        // first.
        auto number = static_cast<std::uint8_t>((i + 1) & 0xFF);
        Bytes data(image.begin() + static_cast<std::ptrdiff_t>(i * 1024),
                   image.begin() + static_cast<std::ptrdiff_t>((i + 1) * 1024));
        ASSERT_EQ(r.frame(number, data), std::string(1, kAck)) << i;
    }
    r.send(Bytes{0x04});
    r.drain();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), r.chip.flash().begin()));
}

TEST(ChipXmodem, DamagedBlocksAreRefusedAndASkippedBlockCancels) {
    Receiver r(true);
    Bytes data = patternBytes(1024, 5);
    Bytes bad = xmodemFrame(1, data, true);
    // Index 100 lies behind the three header bytes, so this flips one data bit and leaves the CRC
    // as it was.
    bad[100] ^= 0x01;
    r.send(bad);
    EXPECT_EQ(r.drain(), std::string(1, kNak));
    Bytes badComplement = xmodemFrame(1, data, true);
    // The third byte must be the complement of the block number, 0xFE for block 1, so zero breaks
    // the header while data and CRC still match.
    badComplement[2] = 0;
    r.send(badComplement);
    EXPECT_EQ(r.drain(), std::string(1, kNak));
    // Neither refused block may have reached the flash, and block 1 is still the one expected, as
    // the next line shows.
    EXPECT_EQ(r.chip.flash()[0], 0xFF);
    EXPECT_EQ(r.frame(1, data), std::string(1, kAck));
    // Block 2 is due, so number 3 is neither the next block nor a repeat of the last one. Asking
    // again could not repair the gap, and the chip cancels.
    std::string out = r.frame(3, data);
    EXPECT_EQ(out.substr(0, 2), (std::string{kCan, kCan}));
    EXPECT_EQ(r.chip.mode(), ChipModel::Mode::Shell);
}

TEST(ChipXmodem, WithoutEraseProgrammingOnlyClearsBits) {
    Receiver r(true, false);
    r.chip.loadFlash(0, Bytes(1024, 0x0F));
    r.frame(1, Bytes(1024, 0xF3));
    // Programming can turn ones into zeros but not back, so the result is the AND of old and new:
    // 0x0F & 0xF3 = 0x03.
    EXPECT_EQ(r.chip.flash()[0], 0x03);
}

TEST(ChipXmodem, SenderCancelReturnsToTheShell) {
    Receiver r(true);
    r.send(Bytes{kCan, kCan});
    EXPECT_NE(r.drain().find("cancelled"), std::string::npos);
    EXPECT_EQ(r.chip.mode(), ChipModel::Mode::Shell);
}

// A transfer cut off mid-way (the tool was killed) leaves the receiver running; the
// next tool synchronises at 9600 and must find the shell, as after a power cycle.
// A receiver left behind at the working rate by a tool that ended without cancelling:
// a "U" at 9600 is noise to it; two CANs at its rate bring the shell back.
TEST(ChipXmodem, AnAbandonedReceiverTakesACancelAtItsRateNotAUAt9600) {
    Receiver r(true);
    Bytes frame = xmodemFrame(1, patternBytes(1024, 2), true);
    r.send(Bytes(frame.begin(), frame.begin() + 300));  // torn mid-block
    r.drain();
    r.hostBaud = 9600;
    r.send("U");
    EXPECT_EQ(r.chip.mode(), ChipModel::Mode::Xmodem);
    EXPECT_EQ(r.chip.baudrate(), 921600u);
    // Bytes inside an unfinished block count as its data, so the two CANs are sent only after the
    // receiver has given up the torn one, a little over a second later.
    r.wait(std::chrono::milliseconds(1100));  // the torn block is dropped
    r.drain();
    r.hostBaud = 921600;
    r.send(Bytes{0x18, 0x18});
    EXPECT_EQ(r.chip.mode(), ChipModel::Mode::Shell);
    EXPECT_NE(r.command("b 921600").find("Xtal:"), std::string::npos);
}

// Uses the plain harness because Receiver works at 921600. Here the working rate equals the sync
// rate, so the chip can read the "U", and no block has been started that could swallow it.
TEST(ChipXmodem, ASyncAt9600BringsTheShellBackFromAnAbandonedReceiverAt9600) {
    ChipHarness h;
    h.sync(9600);
    h.command("f erase");
    h.command("xmodem");
    h.send("U");
    EXPECT_EQ(h.chip.mode(), ChipModel::Mode::Shell);
    EXPECT_NE(h.drain().find("?>"), std::string::npos);
}

// At 9600 a "U" inside a block is data, not a sync.
TEST(ChipXmodem, AUInsideABlockAt9600IsData) {
    ChipHarness h;
    h.sync(9600);
    h.command("f erase");
    h.command("xmodem");
    // Had one of these been taken for a sync, the mode would be Shell and the answer would hold a
    // prompt instead of a lone ACK.
    h.send(xmodemFrame(1, Bytes(1024, 'U'), true));
    EXPECT_EQ(h.drain(), std::string(1, kAck));
    EXPECT_EQ(h.chip.mode(), ChipModel::Mode::Xmodem);
}

TEST(ChipXmodem, RepeatsItsCallEverySecondThenGivesUp) {
    Receiver r(true);
    auto wake = r.chip.nextWake();
    ASSERT_TRUE(wake.has_value());
    // Time is the harness's own variable, moved by hand to the chip's next wake time, so the test
    // covers many seconds without waiting for them.
    EXPECT_EQ(*wake - r.now, std::chrono::seconds(1));
    r.now = *wake;
    EXPECT_EQ(r.drain(), "C");
    // The bound of 100 rounds turns a receiver that never gives up into a failed check below
    // instead of an endless loop.
    for (int i = 0; i < 100 && r.chip.mode() == ChipModel::Mode::Xmodem; ++i) {
        r.now = *r.chip.nextWake();
        r.drain();
    }
    EXPECT_EQ(r.chip.mode(), ChipModel::Mode::Shell);
    EXPECT_LT(r.now - Clock::time_point{}, std::chrono::seconds(70));
}

TEST(ChipXmodem, TornBlockIsAskedForAgainAfterASecond) {
    Receiver r(true);
    Bytes frame = xmodemFrame(1, patternBytes(1024, 2), true);
    r.send(Bytes(frame.begin(), frame.begin() + 500));
    EXPECT_EQ(r.drain(), "");
    r.wait(std::chrono::seconds(1));
    EXPECT_EQ(r.drain(), std::string(1, kNak));
    // The whole frame is sent again from its first byte. An ACK shows that the 500 torn bytes were
    // thrown away and not joined to it.
    r.send(frame);
    EXPECT_EQ(r.drain(), std::string(1, kAck));
}

TEST(ChipXmodem, ImageLargerThanTheFlashIsCancelled) {
    Receiver r(true);
    const std::size_t blocks = r.chip.flash().size() / 1024;
    Bytes data(1024, 0x11);
    for (std::size_t i = 0; i < blocks; ++i)
        ASSERT_EQ(r.frame(static_cast<std::uint8_t>(i + 1), data), std::string(1, kAck));
    // This frame carries the right number and a valid CRC; the only thing wrong is that the flash
    // is already full, so the cancel must come from the size.
    std::string out = r.frame(static_cast<std::uint8_t>(blocks + 1), data);
    EXPECT_EQ(out.substr(0, 2), (std::string{kCan, kCan}));
}

}  // namespace
}  // namespace zn417::sim::test
