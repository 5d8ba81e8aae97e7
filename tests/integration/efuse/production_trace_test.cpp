// The trace's view of a chip through the real serial code: the first Wi-Fi MAC
// from the eFuse, and a burn's line with its JEDEC value and phase times.
#include "efuse/production_trace.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device/port_session.h"
#include "integration/device/sim_rig.h"
#include "sim/chip_model.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

// aa:bb:cc:dd:ee:ff as the eFuse holds it: the address's last byte at the lowest
// offset, bank 0 word 7 and the low half of word 8 (whose high half is WIFI_MAC2).
void burnMac(sim::SimulatedChip& chip) {
    chip.inspect([](sim::ChipModel& m) {
        m.efuse().burnWord(0, 7, 0xccddeeff);
        m.efuse().burnWord(0, 8, 0x1234aabb);
    });
}

TEST(ProductionTrace, ABurnsLineNamesTheChipTheImageAndThePhases) {
    test::WorkDir work;
    test::writeFile("image.bin", test::makeImage(5000));
    sim::SimulatedChip chip(test::quickChip());
    burnMac(chip);
    SerialPort port;
    MessageQueue queue;
    auto link = openPortSession(port, chip.devicePath(), 921600, 0, queue);
    const std::string mac = readWifiMac1(*link);
    EXPECT_EQ(mac, "aa:bb:cc:dd:ee:ff");

    DLTCFG cfg(DLTCFG::LoadOnly{});
    cfg.SetCfgByName("SetFWPath", "image.bin");
    cfg.SetCfgByName("SetBurnAll", "0");
    ASSERT_TRUE(link->XmodemStartDownload(cfg));
    link->WaitDownload();
    ASSERT_EQ(link->JobFailText(), "");

    TraceImage image = traceImageOf("image.bin");
    EXPECT_EQ(image.size, 5000u);
    EXPECT_EQ(image.sha256.size(), 64u);
    const std::string line = traceJsonLine(
        burnTraceEntry(link.get(), "COM\"7\"\n", "all", 921600, image, mac, true, "ignored"));
    ASSERT_EQ(line.find('\n'), std::string::npos);
    auto json = nlohmann::json::parse(line);
    EXPECT_EQ(json["port"], "COM\"7\"\n");
    EXPECT_EQ(json["operation"], "burn");
    EXPECT_EQ(json["mode"], "all");
    EXPECT_EQ(json["rate"], 921600);
    EXPECT_EQ(json["image"], "image.bin");
    EXPECT_EQ(json["image_size"], 5000);
    EXPECT_EQ(json["image_sha256"], image.sha256);
    EXPECT_EQ(json["jedec"], "0x1540c8");
    EXPECT_EQ(json["wifi_mac1"], "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(json["result"], "success");
    EXPECT_EQ(json["reason"], "");
    for (const char* phase : {"sync", "backup", "erase", "transfer", "restore", "verify"}) {
        EXPECT_TRUE(json["phases"][phase].is_number()) << phase;
    }
    EXPECT_GT(json["phases"]["sync"].get<double>(), 0.0);    // auto-baud waits on the chip
    EXPECT_EQ(json["phases"]["verify"].get<double>(), 0.0);  // not asked for
    EXPECT_EQ(json["time"].get<std::string>().size(), 24u);  // 2026-12-15T11:40:02+0100
}

}  // namespace
}  // namespace zn417
