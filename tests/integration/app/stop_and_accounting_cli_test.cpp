// `zn417 burn` stopped while a chip's kept areas are written back, and continuous
// burning's accounting as an operator puts chips in and takes them out: every chip
// put in gives one line, one record entry and one trace line, about that chip.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/app/cli_runner.h"
#include "integration/app/tool_process.h"
#include "sim/chip_swapper.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

namespace fs = std::filesystem;
using test::ToolProcess;
using test::ToolResult;
using namespace std::chrono_literals;

constexpr std::size_t kRfAreaOffset = 0x1FD000;

// Polls `done` (bounded: a fault cannot hang the suite).
bool waitFor(const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// Lines of `text`; with `containing`, only those that hold it.
int linesContaining(const std::string& text, const std::string& containing = "") {
    std::istringstream in(text);
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(containing) != std::string::npos) ++lines;
    return lines;
}

class StopAndAccountingCli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zn417-acct-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        std::string image = test::firmwareImage();
        image.resize(64 * 1024, 'i');
        std::ofstream(dir / "image.bin", std::ios::binary) << image;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string record() const { return test::fileText(dir / "record.txt"); }
    int results() const { return linesContaining(test::fileText(dir / "trace.jsonl")); }
    fs::path dir;
};

// SIGTERM while the chip's rf, mac and user_raw go back after the transfer, each reply
// 600 ms late: the write-back is not cut; the chip ends with its image and its areas.
TEST_F(StopAndAccountingCli, TermSignalDuringASlowWriteBackLetsItFinish) {
    sim::ChipConfig config;
    config.wifiMac1 = sim::ChipConfig::kFactoryWifiMac1;
    config.faults.atStep = {sim::StepFault::Kind::Slow, "meta", 2};  // the write-back's
    sim::SimulatedChip chip(config);
    const std::string rf = chip.inspect([](sim::ChipModel& m) {
        return std::string(m.flash().begin() + kRfAreaOffset,
                           m.flash().begin() + kRfAreaOffset + 0x200);
    });
    ToolProcess tool(dir, {"burn", "--port", chip.devicePath(), "--image", "image.bin", "--mode",
                           "all", "--keep", "rf,mac,user_raw"});
    ASSERT_TRUE(waitFor(
        [&] { return chip.inspect([](sim::ChipModel& m) { return m.stepFaultBegun(); }); }));
    tool.signal(SIGTERM);
    const ToolResult r = tool.wait(90s);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.exit, 128 + SIGTERM) << r.err;
    EXPECT_NE(r.out.find(chip.devicePath() + ": success"), std::string::npos) << r.out << r.err;
    EXPECT_NE(record().find("Success:1 Fail:0"), std::string::npos) << record();
    chip.inspect([&](sim::ChipModel& m) {
        EXPECT_EQ(m.xmodemTransfers(), 1);
        EXPECT_TRUE(std::string(m.flash().begin() + kRfAreaOffset,
                                m.flash().begin() + kRfAreaOffset + 0x200) == rf);
    });
}

// A chip with its own WIFI_MAC1 and, optionally, a fault.
sim::ChipModel chipOf(std::uint64_t mac, const std::function<void(sim::Faults&)>& fault = {}) {
    sim::ChipConfig config;
    if (fault) fault(config.faults);
    sim::ChipModel chip(config);
    sim::burnWifiMac1(chip.efuse(), mac);
    return chip;
}

// The operator's hand at one socket.
struct Socket {
    explicit Socket(sim::ChipModel first) { chip.putIn(std::move(first)); }
    // Takes the chip out, waits until the tool has looked into the empty socket a few
    // times (it takes two looks without an answer as empty), and puts `next` in.
    sim::ChipModel swapFor(sim::ChipModel next, bool waitForLooks = true) {
        const int looks = chip.looksAtEmptySocket();
        sim::ChipModel out = chip.takeOut();
        if (waitForLooks) waitFor([&] { return chip.looksAtEmptySocket() >= looks + 3; });
        chip.putIn(std::move(next));
        return out;
    }
    sim::SimulatedChip chip;
};

struct Sequence {
    const char* name;
    // Drives the sockets; `settled(n)` waits until n results are recorded.
    std::function<void(std::vector<std::unique_ptr<Socket>>&, const std::function<void(int)>&)>
        operate;
    int sockets;
    std::vector<std::string> lines;  // each expected in the output, in any order
    const char* record;
    int results;
};

TEST_F(StopAndAccountingCli, ContinuousGivesEveryChipPutInOneLineRecordAndTraceLine) {
    const std::uint64_t a = 0x025A0000000A, b = 0x025A0000000B;
    const std::string macA = "02:5a:00:00:00:0a", macB = "02:5a:00:00:00:0b";
    const std::vector<Sequence> sequences = {
        {"A, B, A: A is not burned twice",
         [&](auto& s, auto settled) {
             settled(1);
             sim::ChipModel first = s[0]->swapFor(chipOf(b));
             settled(2);
             s[0]->swapFor(std::move(first));
             settled(3);
         },
         1,
         {"chip 1 (" + macA + "): success", "chip 2 (" + macB + "): success",
          "chip 3 (" + macA + "): already burned at "},
         "Success:2 Fail:1",
         3},
        {"a failed chip re-seated is burned again",
         [&](auto& s, auto settled) {
             settled(1);
             sim::ChipModel failed = s[0]->swapFor(chipOf(b));
             settled(2);
             failed.config().faults.refuseBlock = 0;
             s[0]->swapFor(std::move(failed));
             settled(3);
         },
         1,
         {"chip 1 (" + macA + "): fail: ", "chip 2 (" + macB + "): success",
          "chip 3 (" + macA + "): success"},
         "Success:2 Fail:1",
         3},
        {"a chip put in while the pulled chip's job still fails is burned after it",
         [&](auto& s, auto) {
             waitFor([&] {
                 return s[0]->chip.inspect([](sim::ChipModel& m) { return m.stepFaultBegun(); });
             });
             s[0]->swapFor(chipOf(b), /*waitForLooks=*/false);
         },
         1,
         {"chip 1 (" + macA + "): fail: ", "chip 2 (" + macB + "): success"},
         "Success:1 Fail:1",
         2},
        {"two chips of one WIFI_MAC1 are both burned, the second flagged",
         [&](auto&, auto settled) { settled(2); },
         2,
         {"(" + macA + "): success; duplicate WIFI_MAC1", "(" + macA + "): success"},
         "Success:2 Fail:0",
         2},
    };
    for (const Sequence& seq : sequences) {
        SCOPED_TRACE(seq.name);
        fs::remove(dir / "record.txt");
        fs::remove(dir / "trace.jsonl");
        std::vector<std::unique_ptr<Socket>> sockets;
        const std::string name = seq.name;
        for (int i = 0; i < seq.sockets; ++i) {
            sockets.push_back(std::make_unique<Socket>(chipOf(a, [&](sim::Faults& f) {
                if (name.starts_with("a failed")) f.refuseBlock = 3;
                if (name.starts_with("a chip put in"))
                    f.atStep = {sim::StepFault::Kind::Silent, "f erase", 1};
            })));
        }
        std::vector<std::string> args = {"burn",   "--continuous", "--image", "image.bin",
                                         "--mode", "all",          "--trace", "trace.jsonl"};
        for (auto& s : sockets) {
            args.push_back("--port");
            args.push_back(s->chip.devicePath());
        }
        ToolProcess tool(dir, args);
        auto settled = [&](int n) { ASSERT_TRUE(waitFor([&] { return results() >= n; }, 90s)); };
        seq.operate(sockets, settled);
        settled(seq.results);
        tool.signal(SIGINT);
        const ToolResult r = tool.wait(60s);
        EXPECT_FALSE(r.killed);
        for (const auto& line : seq.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        EXPECT_EQ(linesContaining(r.out, ": chip "), seq.results) << r.out;
        EXPECT_EQ(results(), seq.results);
        EXPECT_NE(record().find(seq.record), std::string::npos) << record();
    }
}

}  // namespace
}  // namespace zn417
