// A burn's result as the station keeps it, through the real serial code: the
// record's count and the trace's line with the chip's MAC, JEDEC value and phases.
#include "device/burn_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device/burn_plan.h"
#include "device/chip_mac.h"
#include "integration/device/sim_rig.h"
#include "sim/chip_model.h"
#include "store/tool_record.h"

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

TOOL_RECORD recordIn(const test::WorkDir& work) {
    return TOOL_RECORD(work.path() / "record.txt", [] { return std::string("[2026-12-15]"); });
}

BurnPlan fullBurnOf(const std::string& image) {
    BurnPlan plan;
    plan.image = image;
    plan.baudrate = 921600;
    return plan;
}

TEST(BurnResult, ASuccessIsCountedAndTracedWithTheChipTheImageAndThePhases) {
    test::Rig rig;
    burnMac(rig.chip);
    ASSERT_EQ(rig.open(), "");
    const std::string mac = readWifiMac1(*rig.link);
    EXPECT_EQ(mac, "aa:bb:cc:dd:ee:ff");
    ASSERT_TRUE(rig.burn(test::makeImage(5000), false));
    ASSERT_EQ(rig.link->JobFailText(), "");

    const BurnTrace trace = burnTraceOf("trace.jsonl", fullBurnOf("image.bin"));
    EXPECT_FALSE(trace.failure.failed()) << trace.failure.english();
    TOOL_RECORD record = recordIn(rig.work);
    const RecordedResult done =
        recordBurnResult(record, &trace,
                         {"COM\"7\"\n", true, "ignored", rig.link.get(), mac,
                          "kept area rf restored from rf.bin", "0a:11:22:00:00:01", "1-2.3",
                          "0403:6001 A50285BI", "rate switch not confirmed at 1500000"});
    EXPECT_TRUE(done.recorded);
    EXPECT_EQ(done.traceError, "");
    EXPECT_EQ(test::readFile(rig.work.path() / "record.txt"), "[2026-12-15] Success:1 Fail:0\n");

    const std::string text = test::readFile(rig.work.path() / "trace.jsonl");
    ASSERT_EQ(text.find('\n'), text.size() - 1) << "one line";
    auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["port"], "COM\"7\"\n");
    EXPECT_EQ(json["operation"], "burn");
    EXPECT_EQ(json["mode"], "all");
    EXPECT_EQ(json["rate"], 921600);
    EXPECT_EQ(json["image"], (rig.work.path() / "image.bin").string());
    EXPECT_EQ(json["image_size"], 5000);
    EXPECT_EQ(json["image_sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(json["jedec"], "0x1540c8");
    EXPECT_EQ(json["wifi_mac1"], "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(json["wifi_mac2"], "0a:11:22:00:00:01");
    EXPECT_EQ(json["result"], "success");
    EXPECT_EQ(json["reason"], "");
    EXPECT_EQ(json["note"], "kept area rf restored from rf.bin");
    EXPECT_EQ(json["socket"], "1-2.3");
    EXPECT_EQ(json["adapter"], "0403:6001 A50285BI");
    EXPECT_EQ(json["rate_note"], "rate switch not confirmed at 1500000");
    for (const char* phase : {"sync", "backup", "erase", "transfer", "restore", "verify"}) {
        EXPECT_TRUE(json["phases"][phase].is_number()) << phase;
    }
    EXPECT_GT(json["phases"]["sync"].get<double>(), 0.0);    // auto-baud waits on the chip
    EXPECT_EQ(json["phases"]["verify"].get<double>(), 0.0);  // not asked for
    EXPECT_EQ(json["time"].get<std::string>().size(), 24u);  // 2026-12-15T11:40:02+0100
}

// A port that never reached a chip still gets its failure counted and traced; a
// trace that cannot take the line costs the record nothing and says why.
TEST(BurnResult, AFailureWithoutAChipIsCountedAndTracedAndALostTraceIsNamed) {
    test::WorkDir work;
    const BurnTrace trace = burnTraceOf("trace.jsonl", fullBurnOf("missing.bin"));
    EXPECT_NE(trace.failure.english().find("missing.bin"), std::string::npos)
        << trace.failure.english();
    TOOL_RECORD record = recordIn(work);
    EXPECT_EQ(recordBurnResult(record, &trace,
                               {"COM3", false, "sync port error", nullptr, "", "", "", "", "", ""})
                  .traceError,
              "");
    auto json = nlohmann::json::parse(test::readFile(work.path() / "trace.jsonl"));
    EXPECT_EQ(json["result"], "fail");
    EXPECT_EQ(json["reason"], "sync port error");
    EXPECT_EQ(json["image"], (work.path() / "missing.bin").string());
    EXPECT_EQ(json["jedec"], "");
    EXPECT_EQ(json["socket"], "COM3") << "a port that names no socket is its own";
    EXPECT_FALSE(json.contains("adapter"));
    EXPECT_FALSE(json.contains("rate_note"));

    BurnTrace unwritable = trace;
    unwritable.file = work.path().string();  // a folder
    const RecordedResult done = recordBurnResult(
        record, &unwritable, {"COM3", false, "sync port error", nullptr, "", "", "", "", "", ""});
    EXPECT_TRUE(done.recorded);
    EXPECT_FALSE(done.traceError.empty());
    EXPECT_TRUE(
        recordBurnResult(record, nullptr, {"COM4", true, "", nullptr, "", "", "", "", "", ""})
            .recorded);
    EXPECT_EQ(test::readFile(work.path() / "record.txt"), "[2026-12-15] Success:1 Fail:2\n");
}

}  // namespace
}  // namespace zn417
