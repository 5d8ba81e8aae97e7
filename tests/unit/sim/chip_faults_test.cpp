// Faults of the chip model: each is deterministic for its seed.
#include <gtest/gtest.h>

#include "chip_harness.h"

namespace zn417::sim::test {
namespace {

// Checks how the chip model misbehaves under each configured fault, seen from the host's side of
// the line. withFaults puts the faults into an otherwise default ChipConfig; a ChipHarness then
// passes host bytes to the model and collects its output on a clock that only the test moves.
// Tests that need the shell at a working rate call sync first, and transfers go on with "f erase"
// and "xmodem" before any frame. Random faults are checked by running the same exchange again on a
// fresh chip with the same seed.
ChipConfig withFaults(Faults faults) {
    ChipConfig config;
    config.faults = faults;
    return config;
}

TEST(ChipFaults, SilentChipAnswersNothing) {
    ChipHarness h(withFaults({.silent = true}));
    h.send("U");
    EXPECT_EQ(h.drain(), "");
    EXPECT_EQ(h.command("regr 0x0"), "");
}

// The echo shows that the chip heard the "U"; only the "?>" that should follow is held back.
TEST(ChipFaults, NoPromptEchoesTheAutoBaudCharacterOnly) {
    ChipHarness h(withFaults({.noPrompt = true}));
    h.send("U");
    std::string out = h.drain();
    EXPECT_EQ(out.substr(0, 3), "U\r\n");
    EXPECT_EQ(out.find("?>"), std::string::npos);
}

// The missing "Xtal:" does not mean that the chip stayed at 9600: it has already moved to the new
// rate, and a host that falls back would talk to it at the wrong one.
TEST(ChipFaults, RateNeverConfirmedButStillChanged) {
    ChipHarness h(withFaults({.neverConfirmRate = true}));
    EXPECT_EQ(h.sync(115200).find("Xtal:"), std::string::npos);
    EXPECT_EQ(h.chip.baudrate(), 115200u);
}

TEST(ChipFaults, NoEchoStartsWithTheReplyLine) {
    ChipHarness h(withFaults({.noEcho = true}));
    h.sync(921600);
    EXPECT_EQ(h.command("regr 0x0").substr(0, 4), "read");
}

TEST(ChipFaults, XmodemNaksTheFirstBlocksThenAccepts) {
    ChipHarness h(withFaults({.nakFirstBlocks = 2}));
    h.sync(921600);
    h.command("f erase");
    h.command("xmodem");
    Bytes frame = xmodemFrame(1, patternBytes(1024, 4), true);
    // The same frame goes out three times, as a sender repeats a refused block: two NAKs (0x15),
    // then the ACK (0x06).
    for (const char* expected : {"\x15", "\x15", "\x06"}) {
        h.send(frame);
        EXPECT_EQ(h.drain(), expected);
    }
    // Byte 1 of the pattern is 1 * 31 + 4 = 35, which differs from erased flash (0xFF), so a match
    // shows that the accepted block was written.
    EXPECT_EQ(h.chip.flash()[1], patternBytes(1024, 4)[1]);
}

// The answers to `blocks` good frames under a fault configuration.
std::string blockAnswers(Faults faults, int blocks) {
    ChipHarness h(withFaults(faults));
    h.sync(921600);
    h.command("f erase");
    h.command("xmodem");
    std::string answers;
    for (int i = 0; i < blocks; ++i) {
        // Block number 1 is repeated on purpose. Counting on after a NAK would put the sender
        // ahead of the chip, and the answers would then show sequence errors instead of the
        // injected faults.
        h.send(xmodemFrame(1, patternBytes(1024, 1), true));
        answers += h.drain();
    }
    return answers;
}

TEST(ChipFaults, BlockNakAndCorruptionRatesAreSeededAndRoughlyRight) {
    for (Faults faults :
         {Faults{.nakRate = 0.3, .seed = 7}, Faults{.corruptRate = 0.3, .seed = 7}}) {
        std::string first = blockAnswers(faults, 400);
        EXPECT_EQ(first, blockAnswers(faults, 400));  // same seed, same faults
        auto naks = std::count(first.begin(), first.end(), '\x15');
        // 400 blocks at a rate of 0.3 give about 120 NAKs, and the bounds leave 40 on either side.
        // A corrupted block is refused as well, so both faults are counted the same way.
        EXPECT_GT(naks, 80);
        EXPECT_LT(naks, 160);
        faults.seed = 8;
        EXPECT_NE(first, blockAnswers(faults, 400));
    }
}

// A fresh chip for each call makes its random faults start again from the seed, so two calls can
// be compared byte for byte. The answer to sync is not part of the result.
std::string answerUnder(Faults faults) {
    ChipHarness h(withFaults(faults));
    h.sync(921600);
    return h.command("meta") + h.command("regr 0x8000002c") + h.command("f dump 4000");
}

TEST(ChipFaults, DroppedAndGarbledOutputIsSeeded) {
    const std::string clean = answerUnder({});
    for (Faults faults :
         {Faults{.dropRate = 0.1, .seed = 3}, Faults{.garbleRate = 0.1, .seed = 3}}) {
        std::string damaged = answerUnder(faults);
        EXPECT_NE(damaged, clean);
        EXPECT_EQ(damaged, answerUnder(faults));
        // Dropping makes the output shorter; garbling replaces bytes in place, so the length stays
        // and the two texts can be compared by index.
        if (faults.dropRate > 0) {
            EXPECT_LT(damaged.size(), clean.size());
        } else {
            ASSERT_EQ(damaged.size(), clean.size());
            std::size_t changed = 0;
            for (std::size_t i = 0; i < clean.size(); ++i) changed += damaged[i] != clean[i];
            // At a rate of 0.1 about a tenth of the bytes change; the bounds accept half to twice
            // that.
            EXPECT_GT(changed, clean.size() / 20);
            EXPECT_LT(changed, clean.size() / 5);
        }
    }
}

// "U" is the first host byte and "regr" makes five, so the line goes dead inside the second send.
// The newline never arrives, which is why no command line is recorded.
TEST(ChipFaults, LineIsCutAfterTheGivenNumberOfHostBytes) {
    ChipHarness h(withFaults({.cutAfterBytes = 5}));
    h.send("U");
    EXPECT_FALSE(h.chip.lineCut());
    h.drain();
    h.send("regr 0x0\n");
    EXPECT_TRUE(h.chip.lineCut());
    EXPECT_EQ(h.drain(), "");
    EXPECT_EQ(h.chip.commandLines().size(), 0u);
}

// nextWake tells the caller when output falls due: nothing after 249 ms, the whole answer at 250
// ms, and no wake-up once it has been sent.
TEST(ChipFaults, SlowRepliesComeOutAtTheirTime) {
    ChipHarness h(withFaults({.replyDelayMs = 250}));
    h.send("U");
    EXPECT_EQ(h.drain(), "");
    ASSERT_TRUE(h.chip.nextWake().has_value());
    EXPECT_EQ(*h.chip.nextWake() - h.now, std::chrono::milliseconds(250));
    h.wait(std::chrono::milliseconds(249));
    EXPECT_EQ(h.drain(), "");
    h.wait(std::chrono::milliseconds(1));
    EXPECT_NE(h.drain().find("?>"), std::string::npos);
    EXPECT_FALSE(h.chip.nextWake().has_value());
}

TEST(ChipFaults, EndlessLineComesInBoundedChunksWithoutALineEnd) {
    ChipHarness h(withFaults({.hostileEndlessLine = true}));
    EXPECT_NE(h.sync(921600).find("Xtal:"), std::string::npos);  // synchronisation still works
    h.send("regr 0x8000002c\n");
    std::size_t total = 0;
    bool lineEndAfterEcho = false;
    for (;;) {
        // Calls transmit directly because drain would join the chunks and hide their sizes.
        Bytes part = h.chip.transmit(h.now);
        if (part.empty()) break;
        ASSERT_LE(part.size(), kMaxTransmitChunk);
        // The echo ends in a line end of its own, so the search in the first chunk starts after
        // it. This relies on the whole echo being in that chunk.
        std::size_t from = total == 0 ? std::string("regr 0x8000002c\r\n").size() : 0;
        lineEndAfterEcho |= std::find(part.begin() + static_cast<std::ptrdiff_t>(from), part.end(),
                                      '\n') != part.end();
        total += part.size();
        // While more is to come, the chip has to ask to be woken at once; a caller that sleeps
        // until nextWake would otherwise stop in the middle of the line.
        if (total < kEndlessLineBytes) {
            ASSERT_TRUE(h.chip.nextWake().has_value());
            EXPECT_LE(*h.chip.nextWake(), h.now);
        }
    }
    EXPECT_FALSE(lineEndAfterEcho);
    EXPECT_GE(total, kEndlessLineBytes);
}

TEST(ChipFaults, HostileSizesAndRegisterValues) {
    ChipHarness h(withFaults({.hostileMetaSize = true, .hostileRegisterValues = true}));
    h.sync(921600);
    std::string read = h.command("regr 0x8000002c");
    EXPECT_NE(read.find("read"), std::string::npos);
    EXPECT_NE(read.find("0xZZ5G"), std::string::npos);
    h.command("meta");
    // 4294967295 is 2^32 - 1, the largest unsigned 32-bit number: adding to it in 32 bits wraps
    // around.
    EXPECT_NE(h.command("meta_backup=rf").find("meta_size=4294967295"), std::string::npos);
}

TEST(ChipFaults, FirstMetaGetRequestsAreLost) {
    ChipHarness h(withFaults({.failMetaGet = 2}));
    h.sync(921600);
    h.command("meta");
    EXPECT_EQ(h.command("meta_get=mac"), "");
    EXPECT_EQ(h.command("meta_get=mac"), "");
    std::string out = h.command("meta_get=mac");
    // A lost request gets not even an echo. The third answer is the echo, the 6 bytes of the area
    // and the 4-byte tail.
    EXPECT_EQ(out.size(), std::string("meta_get=mac\r\n").size() + 6 + 4);
}

// A fault that begins at a step leaves the steps before it alone and changes the chip
// from that step on, each kind in its own way.
TEST(ChipFaults, StepFaultBeginsAtTheNthMatchingCommand) {
    struct Case {
        StepFault::Kind kind;
        std::string answer;  // to the second "regr 0x0"; "*" is noise of the same length
        bool cut;
        ChipModel::Mode mode;
    };
    const std::string healthy = "regr 0x0\r\nread 0x0 = 0x0\r\n?>";
    for (const Case& c : {
             Case{StepFault::Kind::Silent, "", false, ChipModel::Mode::Shell},
             Case{StepFault::Kind::Garbage, "*", false, ChipModel::Mode::Shell},
             Case{StepFault::Kind::Cut, "", true, ChipModel::Mode::Shell},
             Case{StepFault::Kind::Reset, "", false, ChipModel::Mode::AwaitingSync},
             Case{StepFault::Kind::Nak, "regr 0x0\r\nERR command failed\r\n?>", false,
                  ChipModel::Mode::Shell},
         }) {
        // The fault is set for the second "regr"; the first has to be answered as by a healthy
        // chip.
        ChipHarness h(withFaults({.atStep = {c.kind, "regr", 2}}));
        h.sync(921600);
        EXPECT_EQ(h.command("regr 0x0"), healthy);
        EXPECT_FALSE(h.chip.stepFaultBegun());
        // The whole command word is compared, not its beginning. If "regrx" counted, the fault
        // would already begin here and not at the next "regr".
        EXPECT_EQ(h.command("regrx"), "regrx\r\nERR unknown command\r\n?>");  // not a match
        std::string answer = h.command("regr 0x0");
        EXPECT_TRUE(h.chip.stepFaultBegun());
        if (c.answer == "*") {
            EXPECT_EQ(answer.size(), healthy.size());
            for (std::size_t i = 0; i < answer.size(); ++i) EXPECT_NE(answer[i], healthy[i]);
        } else if (c.kind != StepFault::Kind::Reset) {
            // Silent and Cut both answer nothing and are told apart by lineCut below. The answer
            // of Reset is not compared; its mode, rate and deafness are checked instead.
            EXPECT_EQ(answer, c.answer);
        }
        EXPECT_EQ(h.chip.lineCut(), c.cut);
        EXPECT_EQ(h.chip.mode(), c.mode);
        if (c.kind == StepFault::Kind::Reset) {
            EXPECT_EQ(h.chip.baudrate(), 9600u);
            EXPECT_EQ(h.command("regr 0x0").find("read"), std::string::npos);  // deaf until "U"
        }
    }
}

TEST(ChipFaults, StepFaultAtABlockOrTheEndOfTransfer) {
    // Sends three blocks once each, without repeating refused ones, then the end of transfer
    // (0x04). Returns the answers and whether block 3 reached the flash: its first byte belongs at
    // 2 * 1024 = 2048.
    auto transfer = [](StepFault at) {
        ChipHarness h(withFaults({.atStep = at}));
        h.sync(921600);
        h.command("f erase");
        h.command("xmodem");
        std::string answers;
        for (std::uint8_t n = 1; n <= 3; ++n) {
            h.send(xmodemFrame(n, patternBytes(1024, n), true));
            answers += h.drain();
        }
        h.send(Bytes{0x04});
        // Only the first byte counts as the answer to the end; whatever follows it is cut off.
        answers += h.drain().substr(0, 1);
        return std::make_pair(answers, h.chip.flash()[2048] == patternBytes(1024, 3)[0]);
    };
    // NAKs from the block on, the repeats included; the end too.
    EXPECT_EQ(transfer({StepFault::Kind::Nak, "block", 2}),
              std::make_pair(std::string("\x06\x15\x15\x15"), false));
    // The blocks were acknowledged and written before the fault began, so the data is in the flash
    // although the transfer is never confirmed.
    EXPECT_EQ(transfer({StepFault::Kind::Nak, "eot", 1}),
              std::make_pair(std::string("\x06\x06\x06\x15"), true));
    EXPECT_EQ(transfer({StepFault::Kind::Silent, "block", 3}),
              std::make_pair(std::string("\x06\x06"), false));
    // Other output may follow a reset, so the test asks only that it holds no further ACK.
    auto reset = transfer({StepFault::Kind::Reset, "block", 2});
    EXPECT_EQ(reset.first.substr(0, 1), "\x06");
    EXPECT_EQ(reset.first.find('\x06', 1), std::string::npos);  // nothing acknowledged after
    EXPECT_FALSE(reset.second);
}

}  // namespace
}  // namespace zn417::sim::test
