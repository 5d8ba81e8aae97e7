// `zn417 burn --continuous`: chip after chip on every port as an operator swaps them,
// each chip recorded once; a chip left in place is not burned again and a stop ends
// every port; the option belongs to the burn only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "integration/app/tool_process.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

namespace fs = std::filesystem;
using test::runTool;
using test::ToolProcess;
using test::ToolResult;
using ::testing::HasSubstr;

// Runs the built tool in its continuous burn mode against simulated chips and judges it by exit
// code, output lines, record file and chip state. One test lets the tool simulate the swaps up to
// a count, one holds a single chip in the test process and signals the tool while it waits, and
// one passes option mixes that must be refused. The fixture gives every test a fresh folder with
// an image, and the record is looked for there.
class ContinuousCli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zn417-cont-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        std::ofstream(dir / "image.bin", std::ios::binary) << std::string(20000, 'i');
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ContinuousCli, EverySwappedChipIsBurnedAndRecordedOnce) {
    const ToolResult r =
        runTool(dir, {"burn", "--continuous", "--count", "2", "--simulate", "2", "--image",
                      "image.bin", "--mode", "all", "--json", "--trace", "trace.jsonl"});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::istringstream out(r.out);
    std::set<std::string> chips;  // WIFI_MAC1
    int lines = 0;
    for (std::string line; std::getline(out, line); ++lines) {
        const auto json = nlohmann::json::parse(line);
        EXPECT_EQ(json["result"], "success") << line;
        EXPECT_EQ(json["socket"], json["port"]) << line;
        EXPECT_EQ(json["rate"], 921600) << line;
        chips.insert(json["wifi_mac1"].get<std::string>());
    }
    EXPECT_EQ(lines, 4);
    // four chips, none twice, numbered as the help says: socket i's first chip
    // 02:5a:00:00:00:01 + i, each chip put in after it two more
    EXPECT_EQ(chips, (std::set<std::string>{"02:5a:00:00:00:01", "02:5a:00:00:00:02",
                                            "02:5a:00:00:00:03", "02:5a:00:00:00:04"}));
    EXPECT_THAT(test::fileText(dir / "record.txt"), HasSubstr("Success:4 Fail:0"));
    std::ifstream trace(dir / "trace.jsonl");
    int traced = 0;
    for (std::string line; std::getline(trace, line); ++traced) {
        const auto json = nlohmann::json::parse(line);
        EXPECT_EQ(json["socket"], json["port"]) << line;
    }
    EXPECT_EQ(traced, 4);
}

TEST_F(ContinuousCli, AChipLeftInPlaceIsBurnedOnceAndAStopEndsThePort) {
    sim::SimulatedChip chip;  // nobody swaps it
    ToolProcess tool(dir, {"burn", "--continuous", "--port", chip.devicePath(), "--image",
                           "image.bin", "--mode", "all"});
    // Waits up to 1000 times 20 ms, about 20 seconds, for the first transfer, so that the signal
    // does not arrive before burning began. Running out does not fail here; the checks on the
    // output and the record do.
    for (int i = 0;
         i < 1000 && chip.inspect([](sim::ChipModel& m) { return m.xmodemTransfers(); }) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the port keeps looking
    tool.signal(SIGINT);
    const ToolResult r = tool.wait(std::chrono::seconds(30));
    EXPECT_FALSE(r.killed);
    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_EQ(r.exit, 130) << r.err;
    EXPECT_THAT(r.out, HasSubstr(": chip 1 (00:00:00:00:00:00): success"));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("chip 2")));
    EXPECT_EQ(chip.inspect([](sim::ChipModel& m) { return m.eraseCount(); }), 1);
    EXPECT_THAT(test::fileText(dir / "record.txt"), HasSubstr("Success:1 Fail:0"));
}

// The port's adapter pulled mid-burn and put back under the same name (a device link, as
// `zn417 sim --link` makes them) with another chip in the socket: the burn goes on.
TEST_F(ContinuousCli, AnAdapterThatLeftAndCameBackIsTakenBackAndItsNextChipBurned) {
    sim::ChipConfig pulled;
    pulled.faults.cutAfterBlocks = 3;
    auto first = std::make_unique<sim::SimulatedChip>(pulled);
    const fs::path socket = dir / "zn417-sim0";
    fs::create_symlink(first->devicePath(), socket);
    ToolProcess tool(dir, {"burn", "--continuous", "--port", socket.string(), "--image",
                           "image.bin", "--mode", "all"});
    for (int i = 0; i < 1500 && !first->lineClosed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(first->lineClosed());
    sim::ChipConfig next;
    next.wifiMac1 = 0x02000000002BULL;
    sim::SimulatedChip second(next);
    fs::remove(socket);
    fs::create_symlink(second.devicePath(), socket);
    auto transfers = [&] {
        return second.inspect([](sim::ChipModel& m) { return m.xmodemTransfers(); });
    };
    for (int i = 0; i < 1500 && transfers() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // its result is written
    tool.signal(SIGTERM);
    const ToolResult r = tool.wait(std::chrono::seconds(30));
    EXPECT_FALSE(r.killed);
    const std::string port = socket.string();
    EXPECT_THAT(
        r.out, HasSubstr(port + ": chip 1 (00:00:00:00:00:00): fail: adapter gone (" + port + ")"));
    EXPECT_THAT(r.out, HasSubstr(port + ": adapter gone; looking for it"));
    EXPECT_THAT(r.out, HasSubstr(port + ": adapter back as " + port));
    EXPECT_THAT(r.out, HasSubstr(port + ": chip 2 (02:00:00:00:00:2b): success"));
    EXPECT_THAT(test::fileText(dir / "record.txt"), HasSubstr("Success:1 Fail:1"));
}

TEST_F(ContinuousCli, ContinuousBelongsToTheBurnOnly) {
    const std::vector<std::vector<std::string>> misuses = {
        {"burn", "--count", "2", "--simulate", "1", "--image", "image.bin"},
        {"read", "--continuous", "--simulate", "1", "--out", "x.bin"},
        {"key", "--continuous", "--simulate", "1", "--key", "k.key"},
        {"efuse", "read", "--continuous", "--simulate", "1"},
    };
    for (const auto& args : misuses) {
        const ToolResult r = runTool(dir, args);
        EXPECT_EQ(r.exit, 2) << args[0] << ": " << r.err;
    }
    // The first misuse is itself a burn, so this shows that the refusal comes before anything is
    // recorded.
    EXPECT_FALSE(fs::exists(dir / "record.txt"));
}

}  // namespace
}  // namespace zn417
