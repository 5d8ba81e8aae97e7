/*
 * Checks when held bytes become readable: whole packets at once, a shorter remainder only when the
 * timer ticks.
 */
#include "sim/usb_latency.h"

#include <gtest/gtest.h>

#include <vector>

namespace zn417::sim {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(UsbLatencyHold, ALoneByteWaitsForTheNextTickOfTheTimer) {
    UsbLatencyHold hold(16 * kMs);
    const std::uint8_t ack = 0x06;
    // Ticks fall on multiples of 16 ms from time zero, not 16 ms after the byte came, so this byte
    // waits 15 ms.
    hold.take(&ack, 1, 33 * kMs);  // between the ticks at 32 and 48 ms
    EXPECT_EQ(hold.ready(33 * kMs), 0u);
    EXPECT_EQ(hold.ready(48 * kMs - 1), 0u);
    ASSERT_EQ(hold.nextTickNs(), 48 * kMs);
    EXPECT_EQ(hold.ready(48 * kMs), 1u);
    hold.consume(1);
    EXPECT_EQ(hold.size(), 0u);
    EXPECT_FALSE(hold.nextTickNs());
}

TEST(UsbLatencyHold, FullPacketsGoAtOnceTheRestAtTheTick) {
    UsbLatencyHold hold(16 * kMs);
    std::vector<std::uint8_t> bytes(130);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    hold.take(bytes.data(), bytes.size(), 1 * kMs);
    // 130 bytes make two packets of 62, and the 6 left over wait for the tick at 16 ms.
    EXPECT_EQ(hold.ready(1 * kMs), 124u);  // two packets
    EXPECT_EQ(hold.data()[0], 0);
    hold.consume(124);
    EXPECT_EQ(hold.ready(2 * kMs), 0u);
    EXPECT_EQ(hold.data()[0], 124);  // order kept
    EXPECT_EQ(hold.ready(16 * kMs), 6u);
}

}  // namespace
}  // namespace zn417::sim
