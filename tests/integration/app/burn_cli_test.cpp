// `zn417 burn`, `read` and `ports` as production scripts run them: the built
// binary in a working folder, against simulated chips.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "sim/simulated_chip.h"
#include "store/sqlite_production_db.h"

namespace zn417 {
namespace {

namespace fs = std::filesystem;
using test::lines;
using test::ToolRun;
// Runs the built tool in the fixture's fresh folder, waits for it to end, then checks its exit
// status, its captured output and the files it left there. Chips come either from `--simulate`,
// where only the tool's output and files can be checked, or from a `SimulatedChip` the test owns
// and can inspect afterwards. Runs within one test share the folder, so a settings file or
// database from one step is still there for the next. Exit 0 means every chip succeeded, 1 that a
// chip failed, and 2 that the request was refused with nothing recorded.
class BurnCli : public test::CliRunner {};

std::string readFile(const fs::path& file) {
    return test::readText(file);
}

TEST_F(BurnCli, BurnsSimulatedChipsAndRecordsTheResults) {
    ToolRun r = run({"burn", "--simulate", "3", "--image", "image.bin", "--mode", "all", "--keep",
                     "rf,mac", "--json"});
    EXPECT_EQ(r.exit, 0) << r.out;
    // With `--json`, standard output must hold result objects and nothing else: a stray progress
    // line would break the count of three or make `parse` throw.
    auto results = lines(r.out);
    ASSERT_EQ(results.size(), 3u) << r.out;
    for (const auto& l : results) {
        auto object = nlohmann::json::parse(l);
        EXPECT_EQ(object["result"], "success");
        EXPECT_TRUE(object["port"].is_string());
        // a pseudo-terminal has no location and no adapter: its name is the socket
        EXPECT_EQ(object["socket"], object["port"]);
        EXPECT_EQ(object["adapter"], "");
        // Neither `--baud` nor a settings file is given, so this is the tool's default rate.
        EXPECT_EQ(object["rate"], 921600);
        EXPECT_FALSE(object.contains("rate_note")) << "the rate was not lowered";
    }
    EXPECT_NE(readFile(dir / "record.txt").find("Success:3 Fail:0"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "download_cfg.ini")) << "the settings file is never created";
}

TEST_F(BurnCli, TheDatabaseTakesEveryResultAndOneThatCannotBeUsedRefusesTheBurn) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tool starts. It stays in place for the second run, where `--db` has to override it.
    std::ofstream(dir / "download_cfg.ini") << "[Setting]\nsetdburl = mysql://line/db\n";
    ToolRun refused = run({"burn", "--simulate", "2", "--image", "image.bin", "--mode", "all"});
    EXPECT_EQ(refused.exit, 2);
    EXPECT_NE(refused.err.find("database mysql://line/db cannot take the results, nothing sent"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(dir / "record.txt"));

    // --db wins over the setting
    ToolRun r = run({"burn", "--simulate", "2", "--image", "image.bin", "--mode", "all", "--db",
                     "sqlite:line.db"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("database: stored in the station's file"), std::string::npos) << r.err;
    const auto stored = SqliteProductionDb(dir / "line.db").resultsSince({});
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0].entry.success && stored[1].entry.success);
    // The two results must come from different ports; one chip's result stored twice would also
    // give two successful rows.
    EXPECT_NE(stored[0].entry.port, stored[1].entry.port);
}

TEST_F(BurnCli, AssignMac2TakesTheSecondMacFromThePoolAndNeedsADatabase) {
    ToolRun refused = run({"burn", "--simulate", "1", "--image", "image.bin", "--assign-mac2"});
    EXPECT_EQ(refused.exit, 2);
    EXPECT_NE(refused.err.find("--assign-mac2: a second MAC from the pool needs a production "
                               "database"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(dir / "record.txt"));

    // One address for two chips: the second fails before any fuse bit.
    ASSERT_EQ(run({"macs", "add", "0a:11:22:00:00:01", "--db", "sqlite:line.db"}).exit, 0);
    ToolRun r = run({"burn", "--simulate", "2", "--image", "image.bin", "--mode", "all", "--db",
                     "sqlite:line.db", "--assign-mac2"});
    // One failed chip is enough for exit 1, even though the other succeeded.
    EXPECT_EQ(r.exit, 1) << r.err;
    const std::string out = r.out;
    EXPECT_NE(out.find(": success; WIFI_MAC2 0a:11:22:00:00:01"), std::string::npos) << out;
    EXPECT_NE(out.find(": fail: MAC pool empty"), std::string::npos) << out;
    EXPECT_NE(r.err.find("only 0 addresses left in the MAC pool"), std::string::npos) << r.err;
    SqliteProductionDb db(dir / "line.db");
    const auto stored = db.resultsSince({});
    ASSERT_EQ(stored.size(), 2u);
    // Either chip may get the address, so the two fields are joined: "" + address and address + ""
    // both equal the address, while an address given to both chips would appear twice and fail.
    EXPECT_EQ(stored[0].entry.wifiMac2 + stored[1].entry.wifiMac2, "0a:11:22:00:00:01");
    EXPECT_EQ(db.macCounts().burned, 1u);
}

TEST_F(BurnCli, SettingsFileChoosesTheFlowAndStaysUntouched) {
    sim::ChipConfig config;
    config.xmodemPokeMs = 20;
    sim::SimulatedChip chip(config);
    const std::string settings = "[Setting]\nsetburnall = 1\nsetbaudrate = 115200\n";
    std::ofstream(dir / "download_cfg.ini") << settings;
    // No `--mode` or `--baud` here, so the `meta_xmodem` and `b 115200` commands checked below can
    // only follow from the settings file.
    ToolRun r = run({"burn", "--port", chip.devicePath(), "--image", "image.bin"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(lines(r.out).back(), chip.devicePath() + ": success");
    auto commands = chip.inspect([](sim::ChipModel& m) { return m.commandLines(); });
    EXPECT_NE(std::find(commands.begin(), commands.end(), "meta_xmodem"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "b 115200"), commands.end());
    EXPECT_EQ(readFile(dir / "download_cfg.ini"), settings);
}

// A chip stays at the rate of the last session until it is switched off; the
// next session finds its shell there instead of failing at 9600.
TEST_F(BurnCli, ChipLeftPoweredAtTheWorkingRateServesTheNextSessions) {
    sim::ChipConfig config;
    config.xmodemPokeMs = 20;
    sim::SimulatedChip chip(config);
    auto chipRate = [&] { return chip.inspect([](sim::ChipModel& m) { return m.baudrate(); }); };
    // The order matters: a read starts on a fresh chip, then a read, a burn and another burn each
    // start on a chip already left at 921600.
    const std::vector<std::vector<std::string>> sessions = {
        {"efuse", "read", "--port", chip.devicePath()},
        {"efuse", "read", "--port", chip.devicePath()},
        {"burn", "--port", chip.devicePath(), "--image", "image.bin", "--mode", "all"},
        {"burn", "--port", chip.devicePath(), "--image", "image.bin", "--mode", "all"},
    };
    for (const auto& session : sessions) {
        ToolRun r = run(session);
        EXPECT_EQ(r.exit, 0) << session[0] << "\n" << r.out << r.err;
        EXPECT_EQ(chipRate(), 921600u);
    }
    chip.powerCycle();
    EXPECT_EQ(chipRate(), 9600u);
    // The same burn as before, now starting from 9600, so finding a chip at the working rate must
    // not cost the ordinary start.
    EXPECT_EQ(run(sessions[2]).exit, 0);
}

TEST_F(BurnCli, UsageAndInputErrorsExitTwoWithoutTouchingTheChip) {
    sim::SimulatedChip chip;
    // Creates a file of zero bytes, so that an empty image is tested apart from a missing one.
    std::ofstream(dir / "empty.bin", std::ios::binary).flush();
    // Each row has a single mistake, so exit 2 can be put down to it; the sixth names neither a
    // port nor `--simulate`.
    const std::vector<std::vector<std::string>> cases = {
        {"burn", "--port", chip.devicePath(), "--image", "missing.bin"},
        {"burn", "--port", chip.devicePath(), "--image", "empty.bin"},
        {"burn", "--port", chip.devicePath(), "--image", "image.bin", "--keep", "rf,nvram"},
        {"burn", "--port", chip.devicePath(), "--image", "image.bin", "--mode", "fast"},
        {"burn", "--port", chip.devicePath(), "--image", "image.bin", "--colour"},
        {"burn", "--image", "image.bin"},
        {"read", "--port", chip.devicePath(), "--out", "x.bin", "--size", "99999999"},
        {"burn", "--port", chip.devicePath(), "--image", "image.bin", "--baud", "0"},
    };
    for (const auto& c : cases) {
        ToolRun r = run(c);
        EXPECT_EQ(r.exit, 2) << c[c.size() - 1];
    }
    // One chip serves all the cases, so a single look at its log after the loop covers every row
    // that names its port.
    EXPECT_TRUE(chip.inspect([](sim::ChipModel& m) { return m.wireLog().entries().empty(); }));
    EXPECT_FALSE(fs::exists(dir / "record.txt"));
}

TEST_F(BurnCli, DeviceFailureExitsOneWithTheReason) {
    sim::ChipConfig silent;
    silent.faults.silent = true;
    sim::SimulatedChip dead(silent);
    sim::SimulatedChip alive;
    // The silent chip comes first, so its failure must not keep the second port from being burned.
    ToolRun r = run({"burn", "--port", dead.devicePath(), "--port", alive.devicePath(), "--image",
                     "image.bin", "--mode", "all"});
    EXPECT_EQ(r.exit, 1);
    auto out = lines(r.out);
    // Guards the indexing below: with fewer than two lines, `out.size() - 2` would wrap around to
    // a huge index.
    ASSERT_GE(out.size(), 2u);
    // Only the last two lines are compared, in the order the ports were given; progress lines may
    // come before them.
    EXPECT_EQ(out[out.size() - 2], dead.devicePath() + ": fail: sync port error");
    EXPECT_EQ(out[out.size() - 1], alive.devicePath() + ": success");
}

TEST_F(BurnCli, ReadAndPorts) {
    ToolRun r = run({"read", "--simulate", "1", "--out", "dump.bin", "--size", "4096"});
    EXPECT_EQ(r.exit, 0) << r.out;
    // The dump must be exactly as long as `--size` asked, neither cut short nor padded.
    EXPECT_EQ(fs::file_size(dir / "dump.bin"), 4096u);
    ToolRun p = run({"ports", "--simulate", "2"});
    EXPECT_EQ(p.exit, 0);
    EXPECT_EQ(lines(p.out).size(), 2u);
}

}  // namespace
}  // namespace zn417
