// What the command line refuses before it sends anything, and what it records
// when a burn does not happen: production scripts rely on both.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "cli_runner.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

using test::readText;
using test::ToolRun;

class IntegrityCli : public test::CliRunner {};

// An empty wire log means that no traffic was recorded on the line, which is stricter than finding
// the flash unchanged.
bool untouched(sim::SimulatedChip& chip) {
    return chip.inspect([](sim::ChipModel& m) { return m.wireLog().entries().empty(); });
}

// Every command that talks to a chip is tried, since each could otherwise go ahead with settings
// the user did not mean.
TEST_F(IntegrityCli, BrokenSettingsFileRefusesEveryCommand) {
    sim::SimulatedChip chip;
    // The third line repeats the key in other letter case with a contrary value. Neither value may
    // win silently, so the error has to name the file and that line.
    const std::string broken = "[Setting]\nsetburnall = 0\nSetBurnAll = 1\n";
    std::ofstream(dir / "download_cfg.ini") << broken;
    // The key file exists and has 36 bytes, so that the key command is refused for the settings
    // and not for its own input.
    std::ofstream(dir / "public.key", std::ios::binary) << std::string(36, '\x5a');
    const std::string port = chip.devicePath();
    const std::vector<std::vector<std::string>> commands = {
        {"burn", "--port", port, "--image", "image.bin"},
        {"read", "--port", port, "--out", "dump.bin", "--size", "4096"},
        {"efuse", "read", "--port", port},
        {"efuse", "write", "--port", port, "--mac2", "aa:bb:cc:dd:ee:ff", "--confirm-irreversible"},
        {"key", "--port", port, "--key", "public.key", "--confirm-irreversible"},
    };
    for (const auto& c : commands) {
        ToolRun r = run(c);
        EXPECT_EQ(r.exit, 2) << c[0];
        EXPECT_NE(r.err.find("download_cfg.ini"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(untouched(chip));
    EXPECT_EQ(readText(dir / "download_cfg.ini"), broken);
    EXPECT_FALSE(test::fs::exists(dir / "record.txt"));
}

TEST_F(IntegrityCli, PlansThatWouldLoseKeptAreasAreRefused) {
    sim::SimulatedChip chip;
    // 3000 equal bytes cannot contain the magic that keeping an area requires.
    std::ofstream(dir / "plain.bin", std::ios::binary) << std::string(3000, 'p');
    const std::string port = chip.devicePath();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Each case pairs the arguments with a part of the message. Exit 2 covers many kinds of
    // refusal, so the text is what shows that the intended check stopped the burn.
    const std::vector<Case> cases = {
        {{"--image", "plain.bin", "--mode", "all", "--keep", "rf"}, "carries no firmware magic"},
        {{"--image", "image.bin", "--mode", "all", "--keep", "bl"}, "kept only together with"},
        {{"--image", "image.bin", "--mode", "xip", "--verify"}, "--verify needs the full burn"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"burn", "--port", port};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun r = run(args);
        EXPECT_EQ(r.exit, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_TRUE(untouched(chip));
}

TEST_F(IntegrityCli, EveryPortNotBurnedIsRecordedAsAFailure) {
    sim::ChipConfig silent;
    silent.faults.silent = true;
    sim::SimulatedChip dead(silent);
    sim::SimulatedChip alive;
    // One run covers a dead and a working port, and record.txt must count both: a port that never
    // answered is a failure, not a gap.
    ToolRun r = run({"burn", "--port", dead.devicePath(), "--port", alive.devicePath(), "--image",
                     "image.bin", "--mode", "all", "--verify"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find(alive.devicePath() + ": success (verified"), std::string::npos) << r.out;
    EXPECT_NE(readText(dir / "record.txt").find("Success:1 Fail:1"), std::string::npos)
        << readText(dir / "record.txt");
}

TEST_F(IntegrityCli, TermSignalStopsTheBurnCleanlyAndRecordsIt) {
    sim::ChipConfig config;
    config.xmodemPokeMs = 20;
    // Pacing makes the transfer take time as on a real line; without it the burn could end before
    // the signal arrives.
    sim::SimulatedChip chip(config, /*pace=*/true);
    std::string image = test::firmwareImage();
    // Growing the image keeps its beginning, magic included. 131072 bytes at 10 bits each and
    // 115200 baud take about 11.4 seconds.
    image.resize(128 * 1024, 'b');  // about 11 s on the wire at 115200
    std::ofstream(dir / "big.bin", std::ios::binary) << image;
    // The tool is started without waiting for it, so the test can watch the chip and send the
    // signal; finish collects its output and exit code later.
    pid_t pid = start({"burn", "--port", chip.devicePath(), "--image", "big.bin", "--mode", "all",
                       "--baud", "115200"});
    ASSERT_GT(pid, 0);
    // Wait until blocks are on the wire, then stop the run as a service manager would.
    auto blocks = [&] {
        return chip.inspect([](sim::ChipModel& m) {
            return m.wireLog()
                .select(sim::WireDirection::HostToChip, sim::WireKind::RawBlock)
                .size();
        });
    };
    // The deadline ends the polling if the burn never gets as far as sending blocks, and the check
    // after the loop then reports it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (blocks() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(blocks(), 3U);
    ::kill(pid, SIGTERM);
    ToolRun stopped = finish(pid);
    // By shell convention a run ended by a signal exits with 128 plus its number: SIGTERM is 15,
    // so 143 is expected.
    EXPECT_EQ(stopped.exit, 128 + SIGTERM) << stopped.err;
    EXPECT_NE(stopped.out.find(chip.devicePath() + ": fail"), std::string::npos) << stopped.out;
    EXPECT_NE(readText(dir / "record.txt").find("Success:0 Fail:1"), std::string::npos);

    // The chip's receiver was cancelled: the chip takes the next burn without a power cycle
    // (at the rate it stayed at).
    ToolRun again = run({"burn", "--port", chip.devicePath(), "--image", "image.bin", "--mode",
                         "all", "--baud", "115200"});
    EXPECT_EQ(again.exit, 0) << again.out << again.err;
    // The counts in record.txt continue across runs: the stopped burn left 0 and 1, and this
    // success makes it 1 and 1.
    EXPECT_NE(readText(dir / "record.txt").find("Success:1 Fail:1"), std::string::npos);
}

}  // namespace
}  // namespace zn417
