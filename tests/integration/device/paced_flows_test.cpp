// Every chip-facing flow at the speed of the wire, at the working rates an
// operator chooses, against chips that differ the way real ones do: the meta
// banner before or after its "OK", log lines that trail a prompt.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "efuse/efuse_ctrl.h"
#include "efuse/efuse_settings.h"
#include "efuse/efuse_write_flow.h"
#include "efuse/key_burning.h"
#include "sim_rig.h"

namespace zn417 {
namespace {

using test::makeImage;
using test::Rig;

// Each test runs once for each pair of rate and chip variant. SetUp builds a fresh paced rig from
// the variant, opens its port at the rate and stores that rate in the settings; the test then runs
// one job to its end. Results are checked against the simulated chip's own flash or against the
// job's report.
struct ChipVariant {
    // Becomes part of the test's name, so it must be unique and made of characters GoogleTest
    // accepts there.
    const char* name;
    bool bannerFirst;
    int tailLines;
    int tailDelayMs;
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing parameter would be
// printed as raw bytes.
void PrintTo(const ChipVariant& v, std::ostream* out) {
    *out << v.name;
}

const ChipVariant kVariants[] = {
    {"BannerAfterOk", false, 0, 0},
    {"BannerFirstAndLateLogLines", true, 2, 5},
};

class PacedFlows : public ::testing::TestWithParam<std::tuple<unsigned, ChipVariant>> {
  protected:
    void SetUp() override {
        auto config = test::quickChip();
        config.metaBannerFirst = variant().bannerFirst;
        config.tailLines = variant().tailLines;
        config.tailDelayMs = variant().tailDelayMs;
        // The rig takes the config by value, so the variant's fields have to be set before this
        // line.
        rig = std::make_unique<Rig>(config, /*pace=*/true);
        // A fatal failure here makes GoogleTest skip the test body, so no job runs on an unopened
        // port.
        ASSERT_EQ(rig->open(baud()), "");
        rig->cfg->SetCfgByName("SetBaudrate", std::to_string(baud()));
    }
    unsigned baud() const { return std::get<0>(GetParam()); }
    const ChipVariant& variant() const { return std::get<1>(GetParam()); }

    // Taking the events empties the queue, so call this once per job, after it has ended.
    void expectSuccess() {
        auto events = rig->events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().name, PortEventName::ThreadExit);
        EXPECT_EQ(events[events.size() - 2].name, PortEventName::BurnSuccess)
            << rig->link->JobFailText();
    }

    std::unique_ptr<Rig> rig;
};

TEST_P(PacedFlows, FullBurnKeepsAreas) {
    for (const char* key : {"SetBurnRf", "SetBurnMac", "SetBurnRaw"})
        rig->cfg->SetCfgByName(key, "1");
    // Taken before the burn for comparison. The image fills only 0 to 0x1FFF, far below this area.
    const std::string rf = rig->flash(0x1FD000, 0x200);
    const std::string image = makeImage(8 * 1024);
    // True means only that the job started and was waited for; expectSuccess tells whether it
    // succeeded.
    ASSERT_TRUE(rig->burn(image, /*xip=*/false));
    expectSuccess();
    EXPECT_TRUE(rig->flash(0, image.size()) == image);
    EXPECT_TRUE(rig->flash(0x1FD000, 0x200) == rf);
}

TEST_P(PacedFlows, XipBurn) {
    const std::string image = makeImage(8 * 1024);
    ASSERT_TRUE(rig->burn(image, /*xip=*/true));
    expectSuccess();
    // An XIP image lands 64 KiB into the flash, where the full burn starts at 0.
    EXPECT_TRUE(rig->flash(0x10000, image.size()) == image);
}

TEST_P(PacedFlows, ReadBack) {
    const auto target = rig->work.path() / "dump.bin";
    ASSERT_TRUE(rig->link->StartReadFlashData(target.string(), 16 * 1024));
    rig->link->WaitReadFlash();
    EXPECT_EQ(rig->link->JobFailText(), "");
    EXPECT_TRUE(test::readFile(target) == rig->flash(0, 16 * 1024));
}

TEST_P(PacedFlows, KeyBurning) {
    // Seeding with the rate makes the key the same on every run.
    std::mt19937 gen(baud());
    std::string key(36, '\0');
    for (auto& c : key) c = static_cast<char>(gen());
    const auto path = rig->work.path() / "public.key";
    test::writeFile(path, key);
    MessageQueue queue;
    const KeyBurnResult result =
        SecurityBootWriteThread(path.string(), "1", {{"chip", rig->link.get()}}, queue, {});
    ASSERT_EQ(result.chips.size(), 1U);
    EXPECT_TRUE(result.ok()) << result.chips[0].failure.english();
    EXPECT_TRUE(result.chips[0].readBack);
}

TEST_P(PacedFlows, EfuseImageWrite) {
    EfuseCtrl ctrl;
    // The read comes first because the plan holds only bits that the edited image adds to what was
    // read.
    ctrl.readChip(*rig->link, "chip");
    ASSERT_TRUE(
        saveSetting(ctrl, "aa:bb:cc:dd:ee:ff", "0123456789abcdef0011223344556677", {}).mac2Stored);
    const auto report = EfuseWriteThreadFunc(
        planOnChipJustRead(ctrl, EfusePort{"chip", rig->link.get()}), rig->queue, {});
    EXPECT_TRUE(report.ok()) << report.failure.english();
    EXPECT_TRUE(report.readBack);
}

INSTANTIATE_TEST_SUITE_P(Rates, PacedFlows,
                         ::testing::Combine(::testing::Values(115200u, 460800u, 921600u, 1500000u),
                                            ::testing::ValuesIn(kVariants)),
                         [](const auto& p) {
                             // For example, BannerAfterOk at 115200 gives "BannerAfterOkAt115200".
                             return std::string(std::get<1>(p.param).name) + "At" +
                                    std::to_string(std::get<0>(p.param));
                         });

}  // namespace
}  // namespace zn417
