// The production trace as a station writes it: `zn417 burn --trace` against
// simulated chips with their own MACs, and `zn417 trace summary`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "cli_runner.h"
#include "sim/chip_model.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

using test::lines;
using test::ToolRun;
// Burns simulated chips through the tool and reads back the JSON lines it appended to the trace.
// Ports tie the two sides together: each chip's MAC is noted under its device path, and the trace
// lines are looked up by that path, so the order in which parallel burns finish does not matter.
// The first case then adds damaged lines to the same trace and has `trace summary` count it. The
// second takes the trace's name from the settings file instead of an option.
class TraceCli : public test::CliRunner {};

// Chip k carries the MAC 02:00:00:00:00:0k in its eFuse.
std::string burnMac(sim::SimulatedChip& chip, int k) {
    // k must stay within 1 to 9: the returned text puts a single decimal digit after the 0, and 10
    // would give "010".
    chip.inspect([k](sim::ChipModel& m) {
        m.efuse().burnWord(0, 7, static_cast<std::uint32_t>(k));  // the address's last byte
        m.efuse().burnWord(0, 8, 0x0200);                         // its first byte
    });
    return "02:00:00:00:00:0" + std::to_string(k);
}

TEST_F(TraceCli, OneLinePerChipWithItsMacAndResultAndASummary) {
    sim::ChipConfig healthy;
    healthy.xmodemPokeMs = 20;
    sim::ChipConfig corrupting = healthy;
    corrupting.faults.corruptRate = 1.0;  // every block fails its check
    std::vector<std::unique_ptr<sim::SimulatedChip>> chips;
    std::map<std::string, std::string> macOfPort;
    std::vector<std::string> args = {"burn", "--image", "image.bin",  "--mode",
                                     "all",  "--trace", "trace.jsonl"};
    for (int k = 1; k <= 4; ++k) {
        // The third chip, chips[2] below, is the one that fails.
        chips.push_back(std::make_unique<sim::SimulatedChip>(k == 3 ? corrupting : healthy));
        macOfPort[chips.back()->devicePath()] = burnMac(*chips.back(), k);
        args.push_back("--port");
        args.push_back(chips.back()->devicePath());
    }
    ToolRun r = run(args);
    // One failed chip makes the whole run exit with 1, though the other three succeed.
    EXPECT_EQ(r.exit, 1) << r.out << r.err;

    auto trace = lines(test::readText(dir / "trace.jsonl"));
    ASSERT_EQ(trace.size(), 4u);
    std::map<std::string, nlohmann::json> byPort;
    for (const auto& line : trace) {
        auto object = nlohmann::json::parse(line);
        byPort[object["port"]] = object;
    }
    // A repeated port would overwrite its entry in the map, so four keys from four lines prove one
    // line per chip.
    ASSERT_EQ(byPort.size(), 4u);
    const std::string failing = chips[2]->devicePath();
    for (const auto& [port, object] : byPort) {
        EXPECT_EQ(object["wifi_mac1"], macOfPort.at(port));
        EXPECT_EQ(object["result"], port == failing ? "fail" : "success");
        EXPECT_EQ(object["jedec"], "0x1540c8");
        EXPECT_EQ(object["image_size"], 3000);
        EXPECT_EQ(object["operation"], "burn");
        EXPECT_EQ(object["mode"], "all");
        EXPECT_EQ(object["socket"], port);
    }
    EXPECT_NE(byPort[failing]["reason"].get<std::string>().find("transfer failed"),
              std::string::npos);

    // A torn line from a crash, and JSON that is no result line, are counted, not
    // taken for results.
    std::ofstream(dir / "trace.jsonl", std::ios::app)
        << "{\"time\":\"2026-\n"
        << "{\"result\":\"success\"}\n"
        << "{\"time\":\"today\",\"port\":\"p\",\"operation\":\"burn\",\"result\":\"success\"}\n"
        << "{\"time\":\"2026-01-02T10:00:00\",\"operation\":\"burn\",\"result\":\"fail\"}\n"
        << "[\"success\"]\n";
    ToolRun summary = run({"trace", "summary", "trace.jsonl"});
    EXPECT_EQ(summary.exit, 0) << summary.err;
    auto out = lines(summary.out);
    // One group line, one reason line and the count of unreadable lines. The four burns share one
    // image and so one group.
    ASSERT_EQ(out.size(), 3u) << summary.out;
    EXPECT_NE(out[0].find(" burn "), std::string::npos);
    EXPECT_NE(out[0].find("image.bin sha256:"), std::string::npos);
    EXPECT_NE(out[0].find("success:3 fail:1"), std::string::npos);
    EXPECT_TRUE(out[1].starts_with("  1 transfer failed")) << out[1];
    // None of the five added lines is a result: one is cut off, one has a result but no time, one
    // has "today" as its time, one lacks a port and the last is an array. Had any been taken,
    // success:3 fail:1 above would be off too.
    EXPECT_EQ(out[2], "unreadable lines: 5");
}

TEST_F(TraceCli, TheSettingNamesTheTraceAndAMissingFileIsAUsageError) {
    sim::ChipConfig config;
    config.xmodemPokeMs = 20;
    sim::SimulatedChip chip(config);
    // The command line below has no --trace, so station.jsonl can come from this setting alone.
    const std::string settings = "[Setting]\nsetburnall = 0\nSetTraceFile = station.jsonl\n";
    std::ofstream(dir / "download_cfg.ini") << settings;
    ToolRun r = run({"burn", "--port", chip.devicePath(), "--image", "image.bin"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(lines(test::readText(dir / "station.jsonl")).size(), 1u);
    // The burn must leave the operator's settings byte for byte as they were.
    EXPECT_EQ(test::readText(dir / "download_cfg.ini"), settings);

    EXPECT_EQ(run({"trace", "summary", "missing.jsonl"}).exit, 2);
}

}  // namespace
}  // namespace zn417
