// An adapter that leaves the system mid-burn and comes back under the same name: a
// simulated chip behind a device link (as `zn417 sim --link` makes them) whose
// terminal vanishes, and a new chip's terminal that the link names afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "device/adapter_return.h"
#include "device/continuous_port.h"
#include "sim_rig.h"

namespace zn417 {
namespace {

using namespace std::chrono_literals;
using test::makeImage;
namespace fs = std::filesystem;

class AdapterReturn : public ::testing::Test {
  protected:
    // The first chip's line is cut after `cutAfterBlocks` of its image: its terminal
    // goes away, as a pulled adapter's does.
    void start(int cutAfterBlocks) {
        auto config = test::quickChip();
        config.faults.cutAfterBlocks = cutAfterBlocks;
        first = std::make_unique<sim::SimulatedChip>(config);
        first->inspect([](sim::ChipModel& m) {
            m.efuse().burnWord(0, 7, 0x2a);
            m.efuse().burnWord(0, 8, 0x0200);
        });
        socket = work.path() / "zn417-sim0";
        fs::create_symlink(first->devicePath(), socket);
        link = openPortSession(port, socket.string(), 921600, 0, queue);
        test::writeFile(work.path() / "image.bin", makeImage(64 * 1024));
        BurnPlan plan;
        plan.image = (work.path() / "image.bin").string();
        plan.baudrate = 921600;
        plan.keptAreas = {"rf"};
        continuous = std::make_unique<ContinuousPort>(*link, plan, chips);
        continuous->start();
    }
    // The adapter back under the same name, with another chip in its socket.
    void putAdapterBack() {
        auto config = test::quickChip();
        config.wifiMac1 = 0x02000000002BULL;
        second = std::make_unique<sim::SimulatedChip>(config);
        fs::remove(socket);
        fs::create_symlink(second->devicePath(), socket);
    }
    // Waits (bounded) for the port's next `name`, keeping every event seen.
    bool awaitEvent(PortEventName name, std::chrono::seconds bound = 60s) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (auto e = queue.waitTake(100ms)) {
                seen.push_back(*e);
                if (e->name == name) return true;
            }
        }
        return false;
    }
    std::vector<std::string> keptAreaFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work.path()))
            if (entry.path().filename().string().starts_with("rf_")) names.push_back(entry.path());
        return names;
    }

    test::WorkDir work;
    fs::path socket;
    std::unique_ptr<sim::SimulatedChip> first, second;
    SerialPort port;
    MessageQueue queue;
    std::unique_ptr<UART_IMP> link;
    StationChips chips;
    std::unique_ptr<ContinuousPort> continuous;  // last: stopped before the rest goes
    std::vector<PortEvent> seen;
};

TEST_F(AdapterReturn, TheFailedChipKeepsItsFilesAndTheReturnedAdapterBurnsTheNextChip) {
    start(/*cutAfterBlocks=*/3);
    ASSERT_TRUE(awaitEvent(PortEventName::AdapterGone));
    const auto failed = continuous->takeResult();
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->success);
    EXPECT_TRUE(failed->reason.starts_with("adapter gone (" + socket.string() + ")"))
        << failed->reason;
    // Its kept area is on disk, named in the reason with the way back.
    const auto files = keptAreaFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(failed->reason.find(fs::path(files[0]).filename().string()), std::string::npos)
        << failed->reason;
    EXPECT_NE(failed->reason.find("zn417 restore --port "), std::string::npos);
    EXPECT_TRUE(continuous->running());

    putAdapterBack();
    ASSERT_TRUE(awaitEvent(PortEventName::AdapterBack));
    EXPECT_EQ(continuous->reopenedAs(), socket.string());
    ASSERT_TRUE(awaitEvent(PortEventName::SwapChip));
    const auto next = continuous->takeResult();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->success) << next->reason;
    EXPECT_EQ(next->wifiMac1, "02:00:00:00:00:2b");
    EXPECT_FALSE(continuous->stopFailure().failed());
    second->inspect([](sim::ChipModel& m) { EXPECT_EQ(m.xmodemTransfers(), 1); });
}

TEST_F(AdapterReturn, AStopWhileTheAdapterIsAwayEndsThePortAtOnce) {
    start(/*cutAfterBlocks=*/1);
    ASSERT_TRUE(awaitEvent(PortEventName::AdapterGone));
    continuous->stop();
    // A hang guard only: the port waits on nothing but its stop.
    EXPECT_TRUE(continuous->waitFor(5s));
    EXPECT_TRUE(awaitEvent(PortEventName::ContinuousExit, 5s));
    EXPECT_FALSE(continuous->stopFailure().failed());
    // One result, the chip whose adapter went away; nothing after it.
    ASSERT_TRUE(continuous->takeResult());
    EXPECT_FALSE(continuous->takeResult());
}

// The look for the adapter: once an interval, the name back once a device is there.
TEST(AdapterWatch, LooksOnceAnIntervalAndFindsTheSameNameWhenADeviceIsThere) {
    test::WorkDir work;
    const fs::path socket = work.path() / "socket";
    AdapterWatch watch({socket.string(), socket.string(), {}}, 1000ms);
    const auto t0 = AdapterWatch::Clock::now();
    EXPECT_EQ(watch.look(t0), "");
    EXPECT_EQ(watch.untilNextLook(t0), 1000ms);
    sim::SimulatedChip chip;
    fs::create_symlink(chip.devicePath(), socket);
    EXPECT_EQ(watch.look(t0 + 999ms), "") << "no look before the interval";
    EXPECT_EQ(watch.look(t0 + 1000ms), socket.string());
    // A name that is no serial device is no adapter.
    fs::remove(socket);
    test::writeFile(socket, "x");
    EXPECT_EQ(watch.look(t0 + 2000ms), "");
}

}  // namespace
}  // namespace zn417
