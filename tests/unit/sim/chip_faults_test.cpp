// Faults of the chip model: each is deterministic for its seed.
#include <gtest/gtest.h>

#include "chip_harness.h"

namespace zn417::sim::test {
namespace {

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

TEST(ChipFaults, NoPromptEchoesTheAutoBaudCharacterOnly) {
    ChipHarness h(withFaults({.noPrompt = true}));
    h.send("U");
    std::string out = h.drain();
    EXPECT_EQ(out.substr(0, 3), "U\r\n");
    EXPECT_EQ(out.find("?>"), std::string::npos);
}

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
    for (const char* expected : {"\x15", "\x15", "\x06"}) {
        h.send(frame);
        EXPECT_EQ(h.drain(), expected);
    }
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
        EXPECT_GT(naks, 80);
        EXPECT_LT(naks, 160);
        faults.seed = 8;
        EXPECT_NE(first, blockAnswers(faults, 400));
    }
}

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
        if (faults.dropRate > 0) {
            EXPECT_LT(damaged.size(), clean.size());
        } else {
            ASSERT_EQ(damaged.size(), clean.size());
            std::size_t changed = 0;
            for (std::size_t i = 0; i < clean.size(); ++i) changed += damaged[i] != clean[i];
            EXPECT_GT(changed, clean.size() / 20);
            EXPECT_LT(changed, clean.size() / 5);
        }
    }
}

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
        Bytes part = h.chip.transmit(h.now);
        if (part.empty()) break;
        ASSERT_LE(part.size(), kMaxTransmitChunk);
        std::size_t from = total == 0 ? std::string("regr 0x8000002c\r\n").size() : 0;
        lineEndAfterEcho |= std::find(part.begin() + static_cast<std::ptrdiff_t>(from), part.end(),
                                      '\n') != part.end();
        total += part.size();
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
    EXPECT_NE(h.command("meta_backup=rf").find("meta_size=4294967295"), std::string::npos);
}

TEST(ChipFaults, FirstMetaGetRequestsAreLost) {
    ChipHarness h(withFaults({.failMetaGet = 2}));
    h.sync(921600);
    h.command("meta");
    EXPECT_EQ(h.command("meta_get=mac"), "");
    EXPECT_EQ(h.command("meta_get=mac"), "");
    std::string out = h.command("meta_get=mac");
    EXPECT_EQ(out.size(), std::string("meta_get=mac\r\n").size() + 6 + 4);
}

}  // namespace
}  // namespace zn417::sim::test
