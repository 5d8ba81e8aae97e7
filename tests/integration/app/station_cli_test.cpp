// The command line on a shared production station: one chip per process, one
// record shared by many processes, files written where the user points, and
// warnings that reach the operator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "device/port_error.h"
#include "device/serial_port.h"
#include "integration/app/tool_process.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

namespace fs = std::filesystem;
using test::runTool;
using test::ToolProcess;
using test::ToolResult;
using ::testing::HasSubstr;

// The search goes on one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Counts newlines, so a last line without one is not included, and a result of 1 also means the
// line was ended. The std:: is needed, as a plain count would find the function above.
std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each test gets a folder of its own as the tool's working folder, where record.txt, its lock and
// the dumps end up. runTool starts the tool and waits for it; ToolProcess keeps it running, so
// that tests can overlap several or send signals. A final true gives the tool a terminal.
class StationCli : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device seed;
        // The random number keeps test processes that run at the same time out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("zn417-station-" + std::to_string(seed()));
        fs::create_directories(dir);
        std::ofstream(dir / "image.bin", std::ios::binary) << std::string(3000, 'i');
    }
    void TearDown() override { fs::remove_all(dir); }

    // True as long as nothing at all has passed over the chip's line.
    static bool untouched(sim::SimulatedChip& chip) {
        return chip.inspect([](sim::ChipModel& m) { return m.wireLog().entries().empty(); });
    }

    fs::path dir;
};

TEST_F(StationCli, ABusyPortIsRefusedAtOnceWithNothingSent) {
    sim::SimulatedChip chip;
    SerialPort holder;
    // The port stays held by this process through both runs below, so each must be refused.
    holder.open(chip.devicePath());

    // Another SerialPort, in this process or another one, gets "in use".
    SerialPort second;
    // A second open that succeeds must fail the test explicitly, since no exception would then be
    // thrown.
    try {
        second.open(chip.devicePath());
        ADD_FAILURE() << "a second open succeeded";
    } catch (const PortError& e) {
        EXPECT_THAT(e.what(), HasSubstr("port " + chip.devicePath() + " is in use"));
    }
    const ToolResult burn = runTool(
        dir, {"burn", "--port", chip.devicePath(), "--image", "image.bin", "--mode", "all"});
    EXPECT_EQ(burn.exit, 2);
    EXPECT_THAT(burn.err, HasSubstr("is in use"));
    const ToolResult read = runTool(dir, {"efuse", "read", "--port", chip.devicePath()});
    EXPECT_EQ(read.exit, 2);
    EXPECT_THAT(read.err, HasSubstr("is in use"));
    EXPECT_TRUE(untouched(chip));

    // Free again once the holder closes.
    holder.close();
    // The object whose open was refused is used again, so a failed open must leave it usable. An
    // exception here fails the test.
    second.open(chip.devicePath());
}

TEST_F(StationCli, OneDeviceUnderTwoNamesIsAUsageError) {
    sim::SimulatedChip chip;
    fs::create_symlink(chip.devicePath(), dir / "ttyLINK");
    const std::string link = (dir / "ttyLINK").string();
    // The first two cases name one device twice, once through the link and once by the same name.
    // The others ask for --keep in a mode other than a full burn, and for an efuse write with no
    // value.
    const std::vector<std::vector<std::string>> cases = {
        {"burn", "--port", chip.devicePath(), "--port", link, "--image", "image.bin"},
        {"burn", "--port", link, "--port", link, "--image", "image.bin"},
        {"burn", "--port", chip.devicePath(), "--image", "image.bin", "--mode", "xip", "--keep",
         "rf"},
        {"efuse", "write", "--port", link, "--confirm-irreversible"},
    };
    for (const auto& c : cases) {
        const ToolResult r = runTool(dir, c, true);
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    }
    EXPECT_TRUE(untouched(chip));
    // A refused command is not a burn, so it must not appear in the record as a failure.
    EXPECT_FALSE(fs::exists(dir / "record.txt"));
}

// Several scripts burning in one folder at once: record.txt holds every result
// that was printed.
TEST_F(StationCli, ParallelBurnsRecordExactlyWhatTheyPrint) {
    // Eight rounds of four make 32 burns. After the first round the processes also compete to
    // update a record that already holds counts.
    constexpr int kRounds = 8;
    constexpr int kParallel = 4;
    std::size_t printed = 0;
    for (int round = 0; round < kRounds; ++round) {
        // All processes of a round are started before the first wait, or they would run one after
        // another and never meet at the record.
        std::vector<std::unique_ptr<ToolProcess>> burns;
        for (int i = 0; i < kParallel; ++i)
            burns.push_back(std::make_unique<ToolProcess>(
                dir, std::vector<std::string>{"burn", "--simulate", "1", "--image", "image.bin",
                                              "--mode", "all"}));
        for (auto& b : burns) {
            const ToolResult r = b->wait();
            EXPECT_EQ(r.exit, 0) << r.out << r.err;
            printed += count(r.out, ": success");
        }
    }
    EXPECT_EQ(printed, std::size_t{kRounds * kParallel});
    const std::string record = test::fileText(dir / "record.txt");
    // If two processes read the same old count and each added one, the total here would fall below
    // the number printed.
    EXPECT_THAT(record, HasSubstr(" Success:" + std::to_string(printed) + " Fail:0\n"));
    // The record stays a single line of totals, updated in place and not appended to.
    EXPECT_EQ(lineCount(record), 1u) << record;
}

TEST_F(StationCli, ReadBackWritesThroughALinkAndRefusesDevicesAndFifos) {
    fs::create_directory(dir / "dumps");
    // The link's target does not exist yet and is relative to the folder of the link. Renaming a
    // finished dump onto latest.bin would replace the link itself, which the is_symlink check
    // would show.
    fs::create_symlink("dumps/chip1.bin", dir / "latest.bin");
    const ToolResult r =
        runTool(dir, {"read", "--simulate", "1", "--out", "latest.bin", "--size", "4096"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "latest.bin"));
    EXPECT_EQ(fs::file_size(dir / "dumps" / "chip1.bin"), 4096u);

    sim::SimulatedChip chip;
    // Opening a FIFO for writing waits until somebody reads it, so a tool that did not check the
    // file type first could hang here.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const std::string target : {"pipe", "/dev/null", "dumps"}) {
        const ToolResult refused =
            runTool(dir, {"read", "--port", chip.devicePath(), "--out", target});
        EXPECT_EQ(refused.exit, 2) << target;
        EXPECT_THAT(refused.err, HasSubstr(target)) << refused.err;
    }
    EXPECT_TRUE(untouched(chip));
    // Both must keep their type: putting a finished file in their place by renaming would turn
    // them into regular files.
    EXPECT_EQ(fs::status(dir / "pipe").type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

// On an operator's terminal the chatty console lines stay away, but a warning
// or an error is one visible line.
TEST_F(StationCli, OnATerminalEachWarningIsOneVisibleLine) {
    // A lock that cannot be taken: no result could be recorded, so the burn is refused.
    fs::create_directory(dir / "record.txt.lock");
    // A folder stands where the lock file belongs, so the lock cannot be opened as a file.
    const ToolResult unrecorded =
        runTool(dir, {"burn", "--simulate", "1", "--image", "image.bin", "--mode", "all"}, true);
    EXPECT_EQ(unrecorded.exit, 2);
    // The problem is named once and on one line, and not repeated by each part of the tool that
    // meets it.
    EXPECT_EQ(count(unrecorded.err, "record.txt.lock"), 1u) << unrecorded.err;
    EXPECT_EQ(lineCount(unrecorded.err), 1u) << unrecorded.err;
    EXPECT_EQ(unrecorded.err.find("open 921600"), std::string::npos) << "console lines hidden";
    fs::remove(dir / "record.txt.lock");

    // The same key is given twice, which the tool has to point out by naming the file.
    std::ofstream(dir / "download_cfg.ini") << "[Setting]\nsetbaudrate = 115200\nsetbaudrate = 1\n";
    const ToolResult broken =
        runTool(dir, {"burn", "--simulate", "1", "--image", "image.bin", "--mode", "all"}, true);
    EXPECT_THAT(broken.err, HasSubstr("download_cfg.ini"));
    EXPECT_LE(lineCount(broken.err), 2u) << broken.err;

    // -v shows the console lines too.
    fs::remove(dir / "download_cfg.ini");
    // Still on a terminal, so only -v can be what brings the console lines back.
    const ToolResult chatty = runTool(
        dir, {"burn", "-v", "--simulate", "1", "--image", "image.bin", "--mode", "all"}, true);
    EXPECT_EQ(chatty.exit, 0);
    EXPECT_THAT(chatty.err, HasSubstr("call Uart Sync Port"));
}

TEST_F(StationCli, ASecondSimulatorNeverTakesOverRunningLinks) {
    const fs::path links = dir / "links";
    ToolProcess first(dir, {"sim", "--chips", "2", "--link", links.string()});
    // Waits up to 5 s, 500 times 10 ms, for the second chip's link, so that both links are
    // expected to stand before the first one is read.
    for (int i = 0; i < 500 && !fs::is_symlink(links / "zn417-sim1"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::is_symlink(links / "zn417-sim1"));
    const fs::path target = fs::read_symlink(links / "zn417-sim0");

    // It asks for the same link folder while the first simulator runs. The target saved above
    // shows whether it replaced a link before giving up.
    const ToolResult second = runTool(dir, {"sim", "--link", links.string()});
    EXPECT_EQ(second.exit, 1);
    EXPECT_THAT(second.err, HasSubstr("still running"));
    EXPECT_EQ(fs::read_symlink(links / "zn417-sim0"), target);

    // For the simulator SIGTERM is the normal way to end, so it exits 0, unlike read and restore,
    // which return 128 plus the signal.
    first.signal(SIGTERM);
    const ToolResult stopped = first.wait();
    EXPECT_EQ(stopped.exit, 0) << stopped.err;
    // symlink_status looks at the link itself. A check that follows links would call a leftover
    // link to a vanished device missing.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(links / "zn417-sim0")));
    EXPECT_FALSE(fs::exists(links / ".zn417-sim.lock"));

    // Links left by a run that was killed are taken over.
    fs::create_symlink("/dev/pts/missing", links / "zn417-sim0");
    ToolProcess third(dir, {"sim", "--link", links.string()});
    // With an error code read_symlink returns an empty path for an absent link instead of
    // throwing, so empty means "not there at the moment".
    auto linkTarget = [&links] {
        std::error_code ec;  // the link is briefly absent while it is replaced
        return fs::read_symlink(links / "zn417-sim0", ec);
    };
    // The wait has two steps: this loop ends once the stale target is gone, which may be while the
    // link is absent, and the next one ends once a link is there again. Each lasts about 5 s at
    // most.
    for (int i = 0; i < 500 && linkTarget() != fs::path() && linkTarget() == "/dev/pts/missing";
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 500 && linkTarget() == fs::path(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(linkTarget(), "/dev/pts/missing");
    EXPECT_NE(linkTarget(), fs::path());
    third.signal(SIGTERM);
    EXPECT_EQ(third.wait().exit, 0);
}

// A line that loses one byte in twenty: the key burning reports progress, gives the
// chip up with what it burned, and ends (it once ran for twenty minutes).
TEST_F(StationCli, KeyOnANoisyLineEndsWithAReportOfTheBitsBurned) {
    sim::ChipConfig noisy;
    // Bytes are lost at random, so the number of bits burned differs from run to run and the
    // checks below match only the form of the report.
    noisy.faults.dropRate = 0.05;
    sim::SimulatedChip chip(noisy);
    std::ofstream(dir / "k.key", std::ios::binary) << std::string(36, '\x5a');
    const ToolResult r = runTool(
        dir, {"key", "--port", chip.devicePath(), "--key", "k.key", "--confirm-irreversible"});
    // If no exchange failed there is no failure report to check, so the test is skipped and not
    // counted as passed.
    if (r.exit == 0) GTEST_SKIP() << "every exchange got through this time";
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("of 144 bits burned"));
    // The progress line says "bits burned" and the final result "key bits programmed", so the two
    // checks cannot be met by the same text.
    EXPECT_THAT(r.out, ::testing::ContainsRegex("fail: .*[0-9]+ of 144 key bits programmed"));
}

TEST_F(StationCli, HelpVersionAndSuggestions) {
    const ToolResult help = runTool(dir, {"burn", "--help"});
    EXPECT_EQ(help.exit, 0);
    // The help must say where a value comes from when the option is left out, such as a key in
    // download_cfg.ini, and where an option applies only to a full burn.
    for (const char* source : {"SetBurnAll in download_cfg.ini", "SetBaudrate in download_cfg.ini",
                               "full burn only", "JSON Lines"})
        EXPECT_THAT(help.out, HasSubstr(source));
    const ToolResult version = runTool(dir, {"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_THAT(version.out, HasSubstr("zn417 "));
    // Two swapped letters, once in a command and once in an option: both exit 2 and suggest the
    // nearest name, and neither is run as a guess.
    const ToolResult typo = runTool(dir, {"brun", "--image", "image.bin"});
    EXPECT_EQ(typo.exit, 2);
    EXPECT_THAT(typo.err, HasSubstr("did you mean burn?"));
    const ToolResult option = runTool(dir, {"burn", "--imgae", "image.bin"});
    EXPECT_EQ(option.exit, 2);
    EXPECT_THAT(option.err, HasSubstr("did you mean --image?"));
}

}  // namespace
}  // namespace zn417
