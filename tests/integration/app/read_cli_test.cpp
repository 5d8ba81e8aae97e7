// `zn417 read` as production scripts run it: the built binary in a working
// folder, against simulated chips.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli_runner.h"
#include "sim/fault_spec.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

namespace fs = std::filesystem;
using test::lines;
using test::ToolRun;
// Each test starts the built tool on a simulated chip's device path and then judges it from three
// sides: exit code and output, the files left in dir, and what the chip itself logged or holds in
// flash.
class ReadCli : public test::CliRunner {};

// inspect runs the function on the chip's model and returns its result. An empty wire log is a
// stronger sign than unchanged flash, since a mere read command would leave flash as it was.
bool neverWritten(sim::SimulatedChip& chip) {
    return chip.inspect([](sim::ChipModel& m) { return m.wireLog().entries().empty(); });
}

// The dump would be lost at its end: refused before the port is opened.
TEST_F(ReadCli, OutputFolderThatCannotTakeTheFileIsRefusedBeforeAnythingIsSent) {
    sim::SimulatedChip chip;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tool looks at it. It then stands where the second path needs a folder.
    std::ofstream(dir / "plain.txt") << "a file, not a folder";
    for (const std::string out : {"no-such-folder/dump.bin", "plain.txt/dump.bin"}) {
        ToolRun r = run({"read", "--port", chip.devicePath(), "--out", out, "--size", "4096"});
        EXPECT_EQ(r.exit, 2) << out << r.out;
        EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
    }
    // One check after both runs is enough, because the log would still hold anything either run
    // had sent.
    EXPECT_TRUE(neverWritten(chip));
}

TEST_F(ReadCli, VerifyReadsTwiceAndNamesWhereTheReadsDiffer) {
    sim::SimulatedChip healthy;
    ToolRun ok = run({"read", "--port", healthy.devicePath(), "--out", "dump.bin", "--size", "8192",
                      "--verify"});
    EXPECT_EQ(ok.exit, 0) << ok.out << ok.err;
    auto out = lines(ok.out);
    ASSERT_FALSE(out.empty());
    // The result is the last line, after the progress lines, so a script can read the outcome from
    // there.
    EXPECT_EQ(out.back(), healthy.devicePath() + ": success");
    EXPECT_NE(ok.out.find(healthy.devicePath() + ": 100% read"), std::string::npos) << ok.out;
    EXPECT_EQ(fs::file_size(dir / "dump.bin"), 8192u);

    sim::ChipConfig noisy;
    noisy.faults = sim::parseFaultSpec("dump-noise");
    sim::SimulatedChip noise(noisy);
    ToolRun bad = run(
        {"read", "--port", noise.devicePath(), "--out", "noise.bin", "--size", "8192", "--verify"});
    // A read that ran and failed exits 1; a request refused beforehand, as in the test above,
    // exits 2.
    EXPECT_EQ(bad.exit, 1);
    EXPECT_NE(bad.out.find(": fail: the two reads differ first at offset 0x"), std::string::npos)
        << bad.out;
    // After a mismatch nothing may stand under the requested name, or a script could take the
    // doubtful dump for a good one.
    EXPECT_FALSE(fs::exists(dir / "noise.bin"));
}

TEST_F(ReadCli, InterruptStopsTheDumpKeepsWhatCameAndReports) {
    // Pacing holds the simulated line to its baud rate: 262144 bytes of ten bits each at 115200
    // baud take 22.8 s. Unpaced, the dump could be over before the signal is sent.
    sim::SimulatedChip chip(sim::ChipConfig{}, /*pace=*/true);
    // About 23 s on the wire at 115200: the signal lands inside the dump.
    const pid_t pid = start({"read", "--port", chip.devicePath(), "--out", "dump.bin", "--size",
                             "262144", "--baud", "115200"});
    // This must stop the test on failure, because kill with 0 or -1 would signal the whole process
    // group or every process it may reach.
    ASSERT_GT(pid, 0);
    auto dumping = [&] {
        return chip.inspect([](sim::ChipModel& m) {
            for (const auto& line : m.wireLog().commandLines())
                if (line.starts_with("f dump")) return true;
            return false;
        });
    };
    // The deadline turns a tool that never starts dumping into a failed test instead of a hanging
    // one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!dumping() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop also ends when time runs out, so the condition is checked once more.
    ASSERT_TRUE(dumping());
    // At 115200 baud half a second carries about 5760 bytes, enough for a partial file that is
    // neither empty nor near the full 262144.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(pid, SIGINT);
    ToolRun r = finish(pid);

    // This is the shell's convention for a process ended by a signal, here 130.
    EXPECT_EQ(r.exit, 128 + SIGINT) << r.out << r.err;
    auto out = lines(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out.back().starts_with(chip.devicePath() + ": fail: read ")) << out.back();
    EXPECT_NE(out.back().find("stopped on request (kept in dump.bin.partial)"), std::string::npos)
        << out.back();
    EXPECT_FALSE(fs::exists(dir / "dump.bin"));
    const std::string partial = test::readText(dir / "dump.bin.partial");
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), 262144u);
    // The bytes kept must be exactly the start of the chip's flash, with no gap or damaged tail.
    // Comparing inside EXPECT_TRUE keeps thousands of raw bytes out of a failure message.
    EXPECT_TRUE(partial == chip.inspect([&](sim::ChipModel& m) {
        return std::string(m.flash().begin(),
                           m.flash().begin() + static_cast<std::ptrdiff_t>(partial.size()));
    }));
}

}  // namespace
}  // namespace zn417
