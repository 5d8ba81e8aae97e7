// A line that garbles data above a rate: with the fallback on, the chip is burned again
// lower, its kept areas kept, and its socket remembers the rate that held.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "device/burn_plan.h"
#include "device/port_job.h"
#include "sim/fault_spec.h"
#include "sim_rig.h"
#include "store/socket_rates.h"

namespace zn417 {
namespace {

using test::makeImage;
using test::quickChip;
using test::Rig;

constexpr std::size_t kRfOffset = 0x1FD000, kRfUsed = 0x200;

sim::ChipConfig chipWithFaults(const std::string& spec) {
    sim::ChipConfig config = quickChip();
    sim::applyFaultSpec(spec, config.faults);
    return config;
}

BurnPlan fullBurnKeepingRf(Rig& rig, bool fallback) {
    test::writeFile(rig.work.path() / "image.bin", makeImage(64 * 1024));
    rig.cfg->SetCfgByName("SetFWPath", (rig.work.path() / "image.bin").string());
    rig.cfg->SetCfgByName("SetBurnAll", "0");
    rig.cfg->SetCfgByName("SetBurnRf", "1");
    rig.cfg->SetCfgByName("SetRateFallback", fallback ? "1" : "0");
    return burnPlanOf(*rig.cfg);
}

ChipResult burnOnce(PortJob& job, const BurnPlan& plan) {
    if (!job.start(plan, false).failed()) job.wait();
    return job.result();
}

int rateCommands(Rig& rig, unsigned rate) {
    const auto commands = rig.commands();
    return static_cast<int>(
        std::count(commands.begin(), commands.end(), "b " + std::to_string(rate)));
}

int keptAreaFileCount(Rig& rig) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(rig.work.path())) {
        const auto name = entry.path().filename().string();
        if (name != "image.bin" && name.ends_with(".bin")) ++count;
    }
    return count;
}

// A line that damages every block above 921600, or a chip whose switch above 921600 is
// never confirmed: at 1500000 the chip is burned at 921600, keeps its rf, and the
// socket's next chip starts at 921600.
TEST(RateFallback, ChipTheLineFailsIsBurnedLowerAndTheSocketsNextChipStartsThere) {
    struct Case {
        const char* fault;
        const char* why;
    };
    for (const Case& c : {Case{"garble-above=921600", "block 1 not acknowledged after 6 sends"},
                          Case{"no-rate-above=921600", "rate switch not confirmed"}}) {
        SCOPED_TRACE(c.fault);
        Rig rig(chipWithFaults(c.fault));
        const std::string rf = rig.flash(kRfOffset, kRfUsed);
        ASSERT_EQ(rig.openOnce(921600), "");  // as after the open of an earlier session
        rig.link->UartBaudrate = 1500000;     // the rate the port was opened with
        PortJob job(*rig.link);
        const BurnPlan plan = fullBurnKeepingRf(rig, true);

        const ChipResult first = burnOnce(job, plan);
        EXPECT_TRUE(first.success) << first.reason;
        EXPECT_EQ(first.rate, 921600u);
        EXPECT_EQ(first.rateNote, std::string("rate lowered from 1500000 to 921600: ") + c.why);
        EXPECT_TRUE(rig.flash(kRfOffset, kRfUsed) == rf) << "the chip keeps its rf";
        EXPECT_EQ(keptAreaFileCount(rig), 0);
        EXPECT_EQ(socketRateOf(kSocketRatesFile, rig.chip.devicePath()), (HeldRate{921600, 0}));

        const int tries = rateCommands(rig, 1500000);
        const ChipResult next = burnOnce(job, plan);
        EXPECT_TRUE(next.success) << next.reason;
        EXPECT_EQ(next.rate, 921600u);
        EXPECT_EQ(next.rateNote, "");
        EXPECT_EQ(rateCommands(rig, 1500000), tries) << "the next chip never tries 1500000";
        EXPECT_EQ(socketRateOf(kSocketRatesFile, rig.chip.devicePath()), (HeldRate{921600, 1}));
    }
}

TEST(RateFallback, OffTheChipFailsAsItAlwaysDidAndNothingIsRemembered) {
    Rig rig(chipWithFaults("garble-above=921600"));
    ASSERT_EQ(rig.open(1500000), "");
    PortJob job(*rig.link);
    const ChipResult result = burnOnce(job, fullBurnKeepingRf(rig, false));
    EXPECT_FALSE(result.success);
    EXPECT_NE(result.reason.find("block 1 not acknowledged after 6 sends"), std::string::npos)
        << result.reason;
    EXPECT_EQ(result.rate, 1500000u);
    EXPECT_EQ(result.rateNote, "");
    EXPECT_EQ(rateCommands(rig, 921600), 0);
    EXPECT_FALSE(std::filesystem::exists(kSocketRatesFile));
}

// The chip is pulled during its transfer and another put in: the second burn is not
// given to it, nor the first chip's kept areas, which stay on disk.
TEST(RateFallback, ChipSwappedBeforeTheSecondBurnIsNotBurnedAsTheFirst) {
    Rig rig(chipWithFaults("at=block#1:swap"));
    ASSERT_EQ(rig.open(1500000), "");
    PortJob job(*rig.link);
    const ChipResult result = burnOnce(job, fullBurnKeepingRf(rig, true));
    ASSERT_EQ(rig.chip.swaps(), 1);
    EXPECT_FALSE(result.success);
    EXPECT_NE(result.rateNote.find("not burned again"), std::string::npos) << result.rateNote;
    const int erases = rig.chip.inspect([](sim::ChipModel& m) { return m.eraseCount(); });
    EXPECT_EQ(erases, 0) << "the chip put in is not erased";
    const auto commands = rig.commands();  // the new chip's
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& c) { return c.starts_with("meta_restore="); }),
              0);
    EXPECT_EQ(keptAreaFileCount(rig), 1) << "the first chip's rf stays on disk";
}

}  // namespace
}  // namespace zn417
