// How a run ends when the operator's input or the station is wrong: what is
// refused before any chip is touched (exit 2, nothing recorded), what still counts
// as a production failure, and a closed standard output that must not cost a burn.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "device/serial_port.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

using test::readText;
using test::ToolRun;

class ExitPathsCli : public test::CliRunner {
  protected:
    static bool untouched(sim::SimulatedChip& chip) {
        return chip.inspect([](sim::ChipModel& m) { return m.wireLog().entries().empty(); });
    }
    static bool holdsImage(sim::SimulatedChip& chip, const std::string& image) {
        return chip.inspect([&image](sim::ChipModel& m) {
            return std::string(m.flash().begin(), m.flash().begin() + static_cast<std::ptrdiff_t>(
                                                                          image.size())) == image;
        });
    }
    // Starts the tool with standard output a pipe whose reader is already gone and
    // standard error into stderr.txt, SIGPIPE at its default as from a shell; -1 on error.
    pid_t spawnIntoClosedPipe(const std::vector<std::string>& toolArgs) {
        int fds[2];
        if (::pipe(fds) != 0) return -1;
        ::close(fds[0]);
        std::vector<std::string> args = {tool.string()};
        args.insert(args.end(), toolArgs.begin(), toolArgs.end());
        pid_t pid = test::ChildProcess()
                        .workIn(dir)
                        .attach(1, fds[1])
                        .writeTo(2, dir / "stderr.txt")
                        .defaultSignal(SIGPIPE)
                        .start(std::move(args));
        ::close(fds[1]);
        return pid;
    }
    // Every command that works on a chip, on `port`.
    std::vector<std::vector<std::string>> everyCommand(const std::string& port) {
        std::ofstream(dir / "public.key", std::ios::binary) << std::string(36, '\x5a');
        return {
            {"burn", "--port", port, "--image", "image.bin", "--mode", "all"},
            {"burn", "--port", port, "--image", "image.bin", "--mode", "xip"},
            {"read", "--port", port, "--out", "dump.bin", "--size", "4096"},
            {"efuse", "read", "--port", port},
            {"efuse", "write", "--port", port, "--mac2", "aa:bb:cc:dd:ee:ff",
             "--confirm-irreversible"},
            {"key", "--port", port, "--key", "public.key", "--confirm-irreversible"},
        };
    }
    // Runs `command` and checks that it was refused as an input error.
    void expectRefused(const std::vector<std::string>& command, const std::string& says) {
        ToolRun r = run(command);
        EXPECT_EQ(r.exit, 2) << command[0] << " " << command[1] << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
};

TEST_F(ExitPathsCli, RatesNoChipRunsAreRefusedByEveryCommand) {
    sim::SimulatedChip chip;
    const std::string port = chip.devicePath();
    for (const char* rate : {"1", "9599", "3000001"}) {
        for (auto command : everyCommand(port)) {
            if (command[0] == "burn" || command[0] == "read") {
                command.insert(command.end(), {"--baud", rate});
            } else {
                std::ofstream(dir / "download_cfg.ini")
                    << "[Setting]\nsetbaudrate = " << rate << "\n";
            }
            expectRefused(command, "is not one a chip runs");
            std::filesystem::remove(dir / "download_cfg.ini");
        }
    }
    std::ofstream(dir / "download_cfg.ini") << "[Setting]\nsetbaudrate = 1\n";
    expectRefused({"burn", "--port", port, "--image", "image.bin"}, "SetBaudrate");
    std::ofstream(dir / "download_cfg.ini") << "[Setting]\nsetbaudrate = fast\n";
    expectRefused({"efuse", "read", "--port", port}, "SetBaudrate");
    EXPECT_TRUE(untouched(chip));
    EXPECT_FALSE(std::filesystem::exists(dir / "record.txt"));

    // Both ends of the range, and a rate between the listed ones, still burn.
    std::filesystem::remove(dir / "download_cfg.ini");
    for (const char* rate : {"9600", "460800", "3000000"}) {
        chip.powerCycle();  // a chip keeps the last rate until switched off
        ToolRun r =
            run({"burn", "--port", port, "--image", "image.bin", "--mode", "all", "--baud", rate});
        EXPECT_EQ(r.exit, 0) << rate << ": " << r.out << r.err;
    }
}

TEST_F(ExitPathsCli, SettingsAJobWouldStumbleOnAreFoundBeforeAnythingIsSent) {
    sim::SimulatedChip chip;
    for (const char* settings :
         {"[Setting]\nsetburnall = abc\n", "[Setting]\nsetburnall = 0\nsetburnrf = abc\n"}) {
        std::ofstream(dir / "download_cfg.ini") << settings;
        expectRefused({"burn", "--port", chip.devicePath(), "--image", "image.bin"}, "not \"abc\"");
    }
    std::filesystem::remove(dir / "download_cfg.ini");

    const std::vector<std::string> tables = {
        "[mapping]\n0x1540c8 = 2\n0x1540c8 = 3\n",  // the same key twice
        "0x1540c8 = 2\n[mapping]\n",                // an entry before any section
        "[mapping]\n0x1540c8 = 0x2\n",              // a type that is no decimal integer
        "[mapping]\n0x1540c8 = 2 ; quad\n",         // comments are not stripped from values
        "[mapping]\n0x1540c8 = 2\n0xef4016 = x\n",  // a bad entry for another flash
    };
    for (const std::string& table : tables) {
        std::ofstream(dir / "quad_enable.ini") << table;
        for (const auto& command : everyCommand(chip.devicePath())) {
            expectRefused(command, "quad_enable.ini");
        }
    }
    EXPECT_TRUE(untouched(chip));
    EXPECT_FALSE(std::filesystem::exists(dir / "record.txt"));

    // Other sections are no part of the table.
    std::ofstream(dir / "quad_enable.ini") << "[mapping]\n0x1540c8 = 2\n[other]\nkey = x\n";
    ToolRun r = run({"burn", "--port", chip.devicePath(), "--image", "image.bin", "--mode", "all"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
}

TEST_F(ExitPathsCli, ARecordThatCannotBeWrittenRefusesTheBurnBeforeAnyChip) {
    sim::SimulatedChip chip;
    // Places where writing fails even for root, which ignores file permissions.
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"record.txt is a folder", [&] { std::filesystem::create_directory(dir / "record.txt"); }},
        {"its lock file is a folder",
         [&] { std::filesystem::create_directory(dir / "record.txt.lock"); }},
        {"it links into a folder that takes no files",
         [&] { std::filesystem::create_symlink("/proc/zn417-record.txt", dir / "record.txt"); }},
    };
    for (const Case& c : cases) {
        c.make();
        ToolRun r = run({"burn", "--port", chip.devicePath(), "--image", "image.bin"});
        EXPECT_EQ(r.exit, 2) << c.what << ": " << r.out << r.err;
        EXPECT_NE(r.err.find("record.txt"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.find("count them by hand"), std::string::npos) << c.what;
        std::filesystem::remove_all(dir / "record.txt");
        std::filesystem::remove_all(dir / "record.txt.lock");
    }
    EXPECT_TRUE(untouched(chip));
}

TEST_F(ExitPathsCli, APortThatDoesNotOpenIsTheOperatorsMistakeNotAFailedBurn) {
    sim::SimulatedChip chip;
    sim::SimulatedChip held;
    SerialPort holder;  // another program's session on the chip
    holder.open(held.devicePath());
    const std::string missing = (dir / "ttyUSB9").string();
    const std::vector<std::vector<std::string>> commands = {
        {"burn", "--port", chip.devicePath(), "--port", missing, "--image", "image.bin", "--trace",
         "trace.jsonl"},
        {"burn", "--port", held.devicePath(), "--port", chip.devicePath(), "--image", "image.bin"},
        {"efuse", "read", "--port", missing},
        {"efuse", "read", "--port", held.devicePath()},
        {"read", "--port", missing, "--out", "dump.bin", "--size", "4096"},
        {"key", "--port", chip.devicePath(), "--port", held.devicePath(), "--key", "public.key",
         "--confirm-irreversible"},
    };
    std::ofstream(dir / "public.key", std::ios::binary) << std::string(36, '\x5a');
    for (const auto& command : commands) {
        ToolRun r = run(command);
        EXPECT_EQ(r.exit, 2) << r.out << r.err;
        const bool saysWhich = r.err.find(missing) != std::string::npos ||
                               r.err.find(held.devicePath() + " is in use") != std::string::npos;
        EXPECT_TRUE(saysWhich) << r.err;
    }
    EXPECT_TRUE(untouched(chip));
    EXPECT_TRUE(untouched(held));
    EXPECT_FALSE(std::filesystem::exists(dir / "record.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "trace.jsonl"));
}

// A server's refusal comes in several lines ("... Connection refused" and a tabbed
// "Is the server running ..."); the error line quotes it as one line.
TEST_F(ExitPathsCli, AMessageOfSeveralLinesFromOutsideStaysOneLine) {
    ToolRun r = run({"macs", "status", "--db", "postgresql://zn417@127.0.0.1:1/production"});
    EXPECT_NE(r.exit, 0);
    std::istringstream err(r.err);
    int said = 0;
    for (std::string line; std::getline(err, line);) {
        EXPECT_FALSE(!line.empty() && (line[0] == '\t' || line[0] == ' ')) << r.err;
        if (line.starts_with("zn417: database")) ++said;
    }
    EXPECT_EQ(said, 1) << r.err;
}

TEST_F(ExitPathsCli, AClosedStandardOutputCostsNoBurnAndNoRecord) {
    sim::ChipConfig config;
    config.xmodemPokeMs = 20;
    sim::SimulatedChip first(config);
    sim::SimulatedChip second(config);
    std::string image = test::firmwareImage();
    image.resize(64 * 1024, 'b');
    std::ofstream(dir / "big.bin", std::ios::binary) << image;

    // `zn417 burn ... | head -c 0`: the reader of standard output is gone before the
    // first line.
    const pid_t pid =
        spawnIntoClosedPipe({"burn", "--port", first.devicePath(), "--port", second.devicePath(),
                             "--image", "big.bin", "--mode", "all", "--trace", "trace.jsonl"});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(holdsImage(first, image));
    EXPECT_TRUE(holdsImage(second, image));
    EXPECT_NE(readText(dir / "record.txt").find("Success:2 Fail:0"), std::string::npos);
    EXPECT_EQ(test::lines(readText(dir / "trace.jsonl")).size(), 2u);
    EXPECT_NE(readText(dir / "stderr.txt").find("standard output is closed"), std::string::npos);
}

// Burning on as chips are swapped with nobody reading the results would let a failed
// chip go unseen: the run takes no new chip, records what was under way, and ends.
TEST_F(ExitPathsCli, AClosedStandardOutputEndsContinuousBurningWithEveryBurnRecorded) {
    const pid_t pid = spawnIntoClosedPipe({"burn", "--continuous", "--simulate", "2", "--image",
                                           "image.bin", "--mode", "all", "--json"});
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 600 && ended == 0; ++i) {  // a hang guard: it used to burn on
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "still burning a minute after its output closed";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << readText(dir / "stderr.txt");
    const std::string err = readText(dir / "stderr.txt");
    EXPECT_NE(err.find("no new chip is taken"), std::string::npos) << err;
    // The first result found the output closed; the other port's chip under way, if any,
    // ended and is recorded too, and nothing after them.
    const std::string record = readText(dir / "record.txt");
    const bool one = record.find("Success:1 Fail:0") != std::string::npos;
    const bool two = record.find("Success:2 Fail:0") != std::string::npos;
    EXPECT_TRUE(one || two) << record;
}

}  // namespace
}  // namespace zn417
