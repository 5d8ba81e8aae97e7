// A full burn cut off after the erase leaves the chip's kept areas in files named
// in its result, and `zn417 restore` puts them back into the chip.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cli_runner.h"
#include "sim/chip_model.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

using test::ToolRun;
// The tests compare the bytes of the rf area in the simulated flash before and after a run. They
// take the chip's own state as proof, and the tool's message is checked besides.
class RestoreCli : public test::CliRunner {};

// These must match where the simulated chip keeps its rf area. 0x200 is the 512 bytes that appear
// in the tool's messages and at the end of the file names.
constexpr std::size_t kRfOffset = 0x1FD000, kRfUsed = 0x200;

sim::ChipConfig quickChip() {
    sim::ChipConfig config;
    config.xmodemPokeMs = 20;
    return config;
}

// WIFI_MAC1 02:00:00:00:00:LOW.
void burnMac(sim::SimulatedChip& chip, std::uint32_t low = 0x2a) {
    // Word 8 holds the upper two bytes of the address and word 7 the lower four: 0x0200 and 0x2a
    // give 02:00:00:00:00:2A, written 02000000002A in file names.
    chip.inspect([low](sim::ChipModel& m) {
        m.efuse().burnWord(0, 7, low);
        m.efuse().burnWord(0, 8, 0x0200);
    });
}

// Returns a copy, so a value taken before a burn or restore can be compared with the flash
// afterwards.
std::string rfOf(sim::SimulatedChip& chip) {
    return chip.inspect([](sim::ChipModel& m) {
        return std::string(m.flash().begin() + kRfOffset, m.flash().begin() + kRfOffset + kRfUsed);
    });
}

TEST_F(RestoreCli, AreasOfABurnCutAfterTheEraseGoBackFromTheirFile) {
    auto cutting = quickChip();
    cutting.faults.cutAfterBlocks = 2;  // of the image's three
    sim::SimulatedChip chip(cutting);
    burnMac(chip);
    const std::string rf = rfOf(chip);
    ToolRun burn = run({"burn", "--port", chip.devicePath(), "--image", "image.bin", "--mode",
                        "all", "--keep", "rf"});
    EXPECT_EQ(burn.exit, 1) << burn.out << burn.err;
    std::string file;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with("rf_")) file = entry.path().filename();
    }
    // The name carries the area and the chip's address. Without the file nothing below makes
    // sense, so the test stops here.
    ASSERT_TRUE(file.starts_with("rf_02000000002A_")) << file;
    EXPECT_TRUE(test::readText(dir / file) == rf);
    // The operator must get a command that can be pasted as it is, with the real port and file
    // name.
    EXPECT_NE(burn.out.find("saved in " + file + "; put them back with: zn417 restore --port " +
                            chip.devicePath() + " --from " + file),
              std::string::npos)
        << burn.out;

    // The same chip, plugged in again: its rf area was erased by the burn.
    sim::SimulatedChip again(quickChip());
    // Copying the flash does not bring the efuses along, and restore refuses a file from another
    // chip, so the same address is burned again.
    burnMac(again);
    // The nested call reads the flash of the old chip while the outer one changes the new chip;
    // they are two separate objects.
    again.inspect([&](sim::ChipModel& m) {
        m.loadFlash(0, chip.inspect([](sim::ChipModel& old) { return old.flash(); }));
    });
    // Makes sure the area really was lost. Otherwise the last check would pass even if restore
    // wrote nothing.
    ASSERT_NE(rfOf(again), rf);
    ToolRun restore = run({"restore", "--port", again.devicePath(), "--from", file});
    EXPECT_EQ(restore.exit, 0) << restore.out << restore.err;
    EXPECT_EQ(restore.out, again.devicePath() + ": restored and read back rf (512 bytes)\n");
    EXPECT_TRUE(rfOf(again) == rf);
}

TEST_F(RestoreCli, MistakesExitTwoWithNothingSent) {
    sim::SimulatedChip chip(quickChip());
    std::ofstream(dir / "rf_A_1.bin") << "calibration";
    std::ofstream(dir / "rf_B_2.bin") << "calibration";
    // Creating the stream without writing to it leaves an empty file.
    std::ofstream(dir / "mac_A_1.bin");
    std::ofstream(dir / "notes.bin") << "calibration";
    const std::string port = chip.devicePath();
    const std::vector<std::vector<std::string>> cases = {
        {"--from", "rf_A_1.bin"},                                // no port
        {"--port", port},                                        // no file
        {"--port", port, "--from", "rf_missing.bin"},            // cannot be read
        {"--port", port, "--from", "notes.bin"},                 // names no area
        {"--port", port, "--from", "mac_A_1.bin"},               // empty
        {"--port", port, "--from", "rf_A_1.bin", "rf_B_2.bin"},  // one area twice
        {"--port", port, "--from", "rf_A_1.bin", "--baud", "0"},
        {"--port", port, "--from", "rf_A_1.bin", "--baud", "1200"},  // no chip runs it
    };
    // Each case is copied, because the subcommand is inserted in front of its arguments.
    for (auto args : cases) {
        SCOPED_TRACE(args.back());
        args.insert(args.begin(), "restore");
        ToolRun r = run(args);
        EXPECT_EQ(r.exit, 2) << r.out << r.err;
        EXPECT_NE(r.err, "");
    }
    // All cases share one chip, so its log must still be empty after the last of them.
    EXPECT_TRUE(chip.inspect([](sim::ChipModel& m) { return m.wireLog().entries().empty(); }));
}

// A file goes only into its own chip and only whole: another chip's, or one cut short,
// is refused with nothing written, unless the operator says it is meant.
TEST_F(RestoreCli, AnotherChipsFileOrACutOneIsRefused) {
    const std::string rf(kRfUsed, 'r');
    const std::string name = "rf_02000000002A_ttyUSB0_20261215-153000-1a_512.bin";
    std::ofstream(dir / name, std::ios::binary) << rf;
    // The name matches chip 2B, so the address check passes and only the length is wrong: 500
    // bytes where the chip reports 512.
    std::ofstream(dir / "rf_02000000002B_ttyUSB0_20261215-153000-1b_512.bin", std::ios::binary)
        << rf.substr(0, 500);
    struct Case {
        std::uint32_t chipMac;
        std::vector<std::string> args;
        int exit;
        const char* says;
    };
    // The first two cases use the same file and chip, so the flag alone decides between refusal
    // and writing.
    const std::vector<Case> cases = {
        {0x2b,
         {"--from", name},
         2,
         "the files are chip 02000000002A's, the chip on the port is "
         "02000000002B; nothing sent"},
        {0x2b, {"--from", name, "--other-chip"}, 0, ""},
        {0x2b,
         {"--from", "rf_02000000002B_ttyUSB0_20261215-153000-1b_512.bin"},
         2,
         "holds 500 bytes, but the chip reported 512 for area rf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // A new chip for each case keeps an earlier write from showing up in the next comparison.
        sim::SimulatedChip chip(quickChip());
        burnMac(chip, c.chipMac);
        const std::string own = rfOf(chip);
        std::vector<std::string> args = {"restore", "--port", chip.devicePath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun r = run(args);
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // An accepted file must replace the area completely; a refused one must leave the chip's
        // own bytes as they were.
        EXPECT_TRUE(rfOf(chip) == (c.exit == 0 ? rf : own));
    }
}

TEST_F(RestoreCli, TermSignalDuringTheWriteBackFinishesItAndReports) {
    // At 9600 on a paced line the write-back takes most of a second after "meta".
    sim::SimulatedChip chip(quickChip(), /*pace=*/true);
    // 512 bytes of ten bits each at 9600 baud need about 0.53 s for the data alone, which is the
    // window the signal has to hit.
    const std::string rf(kRfUsed, 'r');
    std::ofstream(dir / "rf_A_1.bin", std::ios::binary) << rf;
    // The name has only an A in the place of a chip address, so --other-chip is given to let the
    // file through.
    const pid_t pid = start({"restore", "--port", chip.devicePath(), "--from", "rf_A_1.bin",
                             "--baud", "9600", "--other-chip"});
    ASSERT_GT(pid, 0);
    auto inMeta = [&] {
        return chip.inspect([](sim::ChipModel& m) {
            for (const auto& line : m.wireLog().commandLines())
                if (line == "meta") return true;
            return false;
        });
    };
    // The poll is every 5 ms because the window is well under a second; a slower one could miss
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!inMeta() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(inMeta());
    ::kill(pid, SIGTERM);
    ToolRun r = finish(pid);

    // The exit code is 143 although the write-back succeeded, so a script still learns that the
    // run was asked to stop.
    EXPECT_EQ(r.exit, 128 + SIGTERM) << r.out << r.err;
    EXPECT_EQ(
        r.out,
        chip.devicePath() +
            ": restored and read back rf (512 bytes) (stopped on request: the write-back under way "
            "was finished first)\n");
    // The signal came in the middle of the write, so a complete area shows that it was finished
    // first.
    EXPECT_TRUE(rfOf(chip) == rf);
}

}  // namespace
}  // namespace zn417
