// Continuous burning on one port against chips that an operator swaps: every new chip
// is burned once, and a chip left in place or a failed one is never burned again (a port
// whose adapter goes away: adapter_return_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "device/continuous_port.h"
#include "sim_rig.h"

namespace zn417 {
namespace {

using namespace std::chrono_literals;
using test::makeImage;
using test::Rig;

struct RemovedChip {
    int transfers;
    int erases;
    bool holdsImage;
};

class ContinuousBurn : public ::testing::Test {
  protected:
    void start(sim::ChipConfig config, int count, std::size_t imageSize = 16 * 1024,
               const std::function<void(sim::ChipModel&)>& prepare = {}, unsigned baudrate = 921600,
               bool rateFallback = false) {
        rig = std::make_unique<Rig>(config);
        if (prepare) rig->chip.inspect(prepare);
        image = makeImage(imageSize);
        rig->chip.onChipRemoved([this](const sim::ChipModel& m) {
            std::lock_guard guard(removedLock);
            removed.push_back({m.xmodemTransfers(), m.eraseCount(), holds(m)});
        });
        ASSERT_EQ(rig->open(baudrate), "");
        test::writeFile(rig->work.path() / "image.bin", image);
        BurnPlan plan;
        plan.image = (rig->work.path() / "image.bin").string();
        plan.baudrate = baudrate;
        plan.rateFallback = rateFallback;
        port = std::make_unique<ContinuousPort>(*rig->link, plan, *chips,
                                                ContinuousOptions{.count = count});
        port->start();
    }
    bool holds(const sim::ChipModel& m) const {
        return std::equal(image.begin(), image.end(), m.flash().begin(),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    }
    // Waits (bounded) until the port has posted `name` `times` times; the events seen.
    std::vector<PortEvent> awaitEvent(PortEventName name, int times,
                                      std::chrono::seconds bound = 60s) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (auto e = rig->queue.waitTake(100ms)) {
                seen.push_back(*e);
                if (std::count_if(seen.begin(), seen.end(),
                                  [&](const PortEvent& s) { return s.name == name; }) >= times)
                    break;
            }
        }
        return seen;
    }
    int count(PortEventName name) const {
        return static_cast<int>(std::count_if(seen.begin(), seen.end(),
                                              [&](const PortEvent& s) { return s.name == name; }));
    }

    std::unique_ptr<Rig> rig;
    std::string image;
    std::unique_ptr<StationChips> chips = std::make_unique<StationChips>();
    std::unique_ptr<ContinuousPort> port;
    std::mutex removedLock;
    std::vector<RemovedChip> removed;
    std::vector<PortEvent> seen;
};

// The socket stays empty long enough for two looks of the port (about a second).
sim::ChipConfig swappedChip(int awayMs = 1500) {
    auto config = test::quickChip();
    config.swap = {.awayMs = awayMs, .spreadMs = 300, .idleMs = 300};
    return config;
}

TEST_F(ContinuousBurn, EachNewChipIsBurnedOnceAndKeptWithItsMac) {
    start(swappedChip(), /*count=*/3);
    awaitEvent(PortEventName::ContinuousExit, 1);
    port->wait();
    ASSERT_EQ(count(PortEventName::SwapChip), 3);
    EXPECT_FALSE(port->stopFailure().failed());
    std::set<std::string> macs;
    for (int i = 0; i < 3; ++i) {
        auto result = port->takeResult();
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->success) << result->reason;
        EXPECT_FALSE(result->jedec.empty());
        macs.insert(result->wifiMac1);
    }
    EXPECT_EQ(macs.size(), 3u);  // three chips, not one chip three times
    {
        // Not held across inspect(): the chip's thread takes this lock under its own.
        std::lock_guard guard(removedLock);
        ASSERT_EQ(removed.size(), 2u);  // the third is still in its socket
        for (const auto& chip : removed) {
            EXPECT_EQ(chip.transfers, 1);
            EXPECT_EQ(chip.erases, 1);
            EXPECT_TRUE(chip.holdsImage);
        }
    }
    rig->chip.inspect([&](sim::ChipModel& m) {
        EXPECT_EQ(m.xmodemTransfers(), 1);
        EXPECT_TRUE(holds(m));
    });
}

// On a line that damages every block above 921600, the first chip is burned again at
// 921600, and every chip put in after it starts there.
TEST_F(ContinuousBurn, WithTheRateFallbackTheChipsAfterTheFirstStartAtTheRateThatHeld) {
    auto config = swappedChip();
    config.swap.idleMs = 3000;  // the operator waits out the second attempt's looks
    config.faults.garbleAboveRate = 921600;
    start(config, /*count=*/3, 16 * 1024, {}, 1500000, /*rateFallback=*/true);
    awaitEvent(PortEventName::ContinuousExit, 1);
    port->wait();
    ASSERT_EQ(count(PortEventName::SwapChip), 3);
    for (int i = 0; i < 3; ++i) {
        auto result = port->takeResult();
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->success) << result->reason;
        EXPECT_EQ(result->rate, 921600u) << "chip " << i;
        EXPECT_EQ(result->rateNote.empty(), i > 0) << "chip " << i << ": " << result->rateNote;
    }
    std::lock_guard guard(removedLock);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].transfers, 1) << "the failed attempt never completed";
    EXPECT_EQ(removed[1].transfers, 1) << "the second chip went straight to 921600";
}

// A chip nobody takes away, and a chip that fails, are not burned a second time
// however long the port keeps looking.
TEST_F(ContinuousBurn, AChipLeftInPlaceOrFailedIsNeverBurnedAgain) {
    struct Case {
        const char* name;
        bool fails;
    };
    for (const Case c : {Case{"left in place", false}, Case{"failed, left in place", true}}) {
        SCOPED_TRACE(c.name);
        auto config = test::quickChip();
        if (c.fails) config.faults.refuseBlock = 3;
        seen.clear();
        chips = std::make_unique<StationChips>();  // a station that has not met this chip
        start(config, /*count=*/0);
        awaitEvent(PortEventName::SwapChip, 1);
        ASSERT_EQ(count(PortEventName::SwapChip), 1);
        EXPECT_EQ(seen.back().value, c.fails ? 0 : 1);
        std::this_thread::sleep_for(2500ms);  // several looks at the socket
        port->stop();
        awaitEvent(PortEventName::ContinuousExit, 1);
        port->wait();
        EXPECT_EQ(port->chipsBurned(), 1);
        rig->chip.inspect([](sim::ChipModel& m) { EXPECT_EQ(m.eraseCount(), 1); });
        EXPECT_EQ(count(PortEventName::WaitChip), 1);
        port.reset();
        rig.reset();
    }
}

// A chip that misses the port's looks for a while (a slow or noisy line) seems gone;
// when it answers again with the WIFI_MAC1 of the chip just burned, it is not burned again.
TEST_F(ContinuousBurn, AChipThatOnlyLookedGoneIsNotBurnedAgain) {
    start(test::quickChip(), /*count=*/0, 16 * 1024,
          [](sim::ChipModel& m) { m.efuse().burnWord(0, 7, 0x11223344); });
    awaitEvent(PortEventName::SwapChip, 1);
    rig->chip.inspect([](sim::ChipModel& m) { m.config().faults.silent = true; });
    awaitEvent(PortEventName::WaitChip, 2);  // the socket looked empty
    rig->chip.inspect([](sim::ChipModel& m) { m.config().faults.silent = false; });
    std::this_thread::sleep_for(2500ms);
    port->stop();
    awaitEvent(PortEventName::ContinuousExit, 1);
    port->wait();
    EXPECT_EQ(port->chipsBurned(), 1);
    EXPECT_EQ(count(PortEventName::SwapChip), 1);
    rig->chip.inspect([](sim::ChipModel& m) { EXPECT_EQ(m.eraseCount(), 1); });
}

}  // namespace
}  // namespace zn417
