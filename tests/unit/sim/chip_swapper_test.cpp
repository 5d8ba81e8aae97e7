// The operator at the socket: a chip is taken away only after the host worked on it
// and then only looked for it, and the chip put back in its place is a new one.
#include <gtest/gtest.h>

#include <chrono>

#include "sim/chip_swapper.h"

namespace zn417::sim::test {
namespace {

using std::chrono::milliseconds;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(ChipSwapper, SwapsABurnedChipForANewOneAfterTheHostLeftIt) {
    ChipModel model;
    model.loadFlash(0, Bytes(16, 0x11));  // "burned"
    ChipSwapper swapper({.awayMs = 200, .spreadMs = 100, .idleMs = 300}, 5);
    int removed = 0;
    swapper.onRemoved = [&](const ChipModel& old) {
        ++removed;
        EXPECT_EQ(old.flash()[0], 0x11);
    };
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);

    // Looking for a chip is not working on it: no swap however long it goes on.
    swapper.hostSent(bytesOf("U"), t0);
    swapper.hostSent(bytesOf("\x18\x18\nb 921600\n"), t0);
    swapper.advance(model, t0 + milliseconds(5000));
    EXPECT_FALSE(swapper.chipAway());
    EXPECT_EQ(swapper.nextChange(), std::nullopt);

    const auto worked = t0 + milliseconds(6000);
    swapper.hostSent(bytesOf("f erase\n"), worked);
    swapper.hostSent(bytesOf("U"), worked + milliseconds(250));  // a probe: the wait goes on
    swapper.advance(model, worked + milliseconds(299));
    EXPECT_FALSE(swapper.chipAway());
    swapper.advance(model, worked + milliseconds(300));
    ASSERT_TRUE(swapper.chipAway());
    EXPECT_EQ(removed, 1);
    const auto back = swapper.nextChange();
    ASSERT_TRUE(back);
    EXPECT_GE(*back, worked + milliseconds(500));  // away 200 ms, plus up to 100 ms
    EXPECT_LE(*back, worked + milliseconds(600));

    swapper.hostSent(bytesOf("f erase\n"), *back - milliseconds(1));  // lost: nobody there
    swapper.advance(model, *back);
    EXPECT_FALSE(swapper.chipAway());
    EXPECT_EQ(swapper.swaps(), 1);
    EXPECT_EQ(model.mode(), ChipModel::Mode::AwaitingSync);
    EXPECT_NE(model.flash()[0], 0x11);  // fresh flash
    // its own WIFI_MAC1, first byte first: 02:5a, the socket, then the chip's number
    EXPECT_EQ(model.efuse().word(0, 8) & 0xFFFF, 0x025Au);
    EXPECT_EQ(model.efuse().word(0, 7) & 0xFFFF, 1u);
    EXPECT_EQ(swapper.nextChange(), std::nullopt);  // the new chip waits for a burn
}

TEST(ChipSwapper, WithoutAnOperatorTheChipStays) {
    ChipModel model;
    ChipSwapper swapper({}, 1);
    swapper.hostSent(bytesOf("f erase\n"), Clock::time_point{});
    swapper.advance(model, Clock::time_point{} + std::chrono::hours(1));
    EXPECT_FALSE(swapper.chipAway());
    EXPECT_EQ(swapper.swaps(), 0);
}

}  // namespace
}  // namespace zn417::sim::test
