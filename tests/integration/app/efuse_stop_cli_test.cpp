// Ctrl-C or SIGTERM in the middle of an eFuse burn, sent to the built program as a
// service manager or an operator would: the burn stops at its next step, the
// programming supply goes off, and the report says how many bits went in.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "sim/simulated_chip.h"

namespace zn417 {
namespace {

using ::testing::HasSubstr;

struct StopCase {
    const char* name;
    std::vector<std::string> args;  // the port is added after them
    std::size_t bitsAsked;          // bits the flow programs on a blank chip
};

class EfuseStopCli : public test::CliRunner, public ::testing::WithParamInterface<StopCase> {};

TEST_P(EfuseStopCli, TermSignalSwitchesTheSupplyOffAndReportsTheBitsProgrammed) {
    std::ofstream(dir / "all.key", std::ios::binary) << std::string(36, '\xff');
    sim::ChipConfig config;
    config.faults.replyDelayMs = 5;  // seconds of burning, so the signal lands inside it
    sim::SimulatedChip chip(config, /*pace=*/true);
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--port", chip.devicePath(), "--confirm-irreversible"});
    const pid_t pid = start(args);
    ASSERT_GT(pid, 0);

    auto programmed = [&] {
        return chip.inspect([](sim::ChipModel& m) { return m.efuse().programmedBits(); });
    };
    const std::size_t before = programmed();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (programmed() < before + 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(pid, SIGTERM);
    const test::ToolRun r = finish(pid);

    EXPECT_EQ(r.exit, 128 + SIGTERM) << r.out << r.err;
    EXPECT_FALSE(chip.inspect([](sim::ChipModel& m) { return m.efuse().supplyOn(); }));
    EXPECT_THAT(r.out, HasSubstr("stopped on request; the supply was switched off"));
    std::smatch bits;
    ASSERT_TRUE(
        std::regex_search(r.out, bits, std::regex(R"((\d+) of (\d+) (key )?bits programmed)")))
        << r.out;
    EXPECT_EQ(std::stoul(bits[2]), GetParam().bitsAsked);
    EXPECT_GT(std::stoul(bits[1]), 0U);
    EXPECT_LT(std::stoul(bits[1]), GetParam().bitsAsked);
    EXPECT_EQ(std::stoul(bits[1]), programmed() - before);  // the chip holds what is named
}

INSTANTIATE_TEST_SUITE_P(Flows, EfuseStopCli,
                         ::testing::Values(StopCase{"key", {"key", "--key", "all.key"}, 36 * 8},
                                           StopCase{
                                               "efuse_write",
                                               {"efuse", "write", "--mac2", "ff:ff:ff:ff:ff:ff",
                                                "--swd-key", "ffffffffffffffffffffffffffffffff"},
                                               (6 + 16) * 8}),
                         [](const auto& flow) { return std::string(flow.param.name); });

}  // namespace
}  // namespace zn417
