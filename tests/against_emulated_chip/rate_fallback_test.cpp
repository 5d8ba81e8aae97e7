// The rate fallback against a chip that is not our simulator, on a line that garbles every
// byte above 921600: a chip switched to 1500000 there is out of reach until it is powered
// up again, and the socket's next chip starts at the rate that holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/against_emulated_chip/against_emulated_chip.h"

namespace zn417::test {
namespace {

nlohmann::json resultOf(const ToolResult& r) {
    return nlohmann::json::parse(r.out.substr(0, r.out.find('\n')), nullptr, false);
}

int switchesTo(const EmulatedChip& chip, unsigned rate) {
    const auto commands = chip.counters().commands;
    return static_cast<int>(
        std::count(commands.begin(), commands.end(), "b " + std::to_string(rate)));
}

TEST_F(AgainstEmulatedChip, RateFallbackBurnsAtTheRateTheLineHoldsAndTheSocketStartsThere) {
    auto firmware = image(64 * 1024);
    auto expected = readBytes(firmware);
    ChipOnPty line(chip(21, /*garbleAbove=*/921600));
    const std::vector<std::string> burn = {
        "burn", "--port", line.port(), "--image",         firmware.string(), "--mode",
        "all",  "--baud", "1500000",   "--rate-fallback", "--json"};

    // Without the fallback the chip fails at the chosen rate, and nothing is remembered.
    auto plain = burn;
    plain.erase(std::find(plain.begin(), plain.end(), "--rate-fallback"));
    auto off = runTool(dir, plain);
    EXPECT_EQ(off.exitCode, 1) << describe(off);
    EXPECT_FALSE(std::filesystem::exists(dir / "socket_rates.json"));
    line.chip->powerCycle();

    // The first chip on the socket is switched to 1500000, which the line garbles: it is
    // lost there, and the socket remembers to start lower.
    auto first = runTool(dir, burn);
    EXPECT_EQ(first.exitCode, 1) << describe(first);
    EXPECT_NE(resultOf(first).value("rate_note", "").find("rate switch not confirmed"),
              std::string::npos)
        << describe(first);
    line.chip->powerCycle();  // the operator puts it in again

    auto second = runTool(dir, burn);
    ASSERT_EQ(second.exitCode, 0) << describe(second);
    const auto result = resultOf(second);
    EXPECT_EQ(result.value("rate", 0u), 921600u) << describe(second);
    auto flash = line.chip->flash();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
    EXPECT_EQ(line.chip->rate(), 921600u);

    // The socket's next chip starts at the rate that held and never tries 1500000.
    const int tries = switchesTo(*line.chip, 1500000);
    line.chip->powerCycle();
    auto next = runTool(dir, burn);
    ASSERT_EQ(next.exitCode, 0) << describe(next);
    EXPECT_EQ(resultOf(next).value("rate", 0u), 921600u);
    EXPECT_EQ(switchesTo(*line.chip, 1500000), tries);
    const auto held = nlohmann::json::parse(slurp(dir / "socket_rates.json"), nullptr, false);
    ASSERT_TRUE(held.contains("sockets")) << slurp(dir / "socket_rates.json");
    ASSERT_EQ(held["sockets"].size(), 1u);
    EXPECT_EQ(held["sockets"].begin().value().value("rate", 0u), 921600u);
}

}  // namespace
}  // namespace zn417::test
