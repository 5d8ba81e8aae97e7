#include "store/socket_rates.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "unit/store/temp_dir.h"

namespace zn417 {
namespace {

using test::consoleOf;
using test::readText;
using test::TempDir;
using test::writeText;

void setRate(const std::filesystem::path& file, const std::string& socket,
             std::optional<HeldRate> to) {
    updateSocketRate(file, socket, [&](std::optional<HeldRate>& held) { held = to; });
}

TEST(HeldRates, EachSocketKeepsItsOwnRateAndForgettingOneLeavesTheOthers) {
    TempDir dir;
    const auto file = dir / kSocketRatesFile;
    EXPECT_EQ(socketRateOf(file, "usb:1-2.3"), std::nullopt);  // no file yet
    setRate(file, "usb:1-2.3", HeldRate{921600, 3});
    setRate(file, "/dev/ttyUSB1", HeldRate{115200, 0});
    setRate(file, "usb:1-2.3", HeldRate{921600, 4});
    EXPECT_EQ(socketRateOf(file, "usb:1-2.3"), (HeldRate{921600, 4}));
    EXPECT_EQ(socketRateOf(file, "/dev/ttyUSB1"), (HeldRate{115200, 0}));
    setRate(file, "usb:1-2.3", std::nullopt);
    EXPECT_EQ(socketRateOf(file, "usb:1-2.3"), std::nullopt);
    EXPECT_EQ(socketRateOf(file, "/dev/ttyUSB1"), (HeldRate{115200, 0}));
}

TEST(HeldRates, DamagedFileIsNamedTakenAsEmptyAndWrittenAnew) {
    for (const char* damage :
         {"{\"sockets\": {\"usb:1-2\": {\"rate\": 921600", "[]", "{\"sockets\": 7}",
          "{\"sockets\": {\"usb:1-2\": {\"rate\": -5, \"clean_chips\": 0}}}",
          "{\"sockets\": {\"usb:1-2\": {\"rate\": 99999999999, \"clean_chips\": 0}}}",
          "{\"sockets\": {\"usb:1-2\": {\"rate\": 921600}}}"}) {
        TempDir dir;
        const auto file = dir / kSocketRatesFile;
        writeText(file, damage);
        std::optional<HeldRate> seen{HeldRate{1, 1}};
        const std::string said = consoleOf([&] { seen = socketRateOf(file, "usb:1-2"); });
        EXPECT_EQ(seen, std::nullopt) << damage;
        EXPECT_NE(said.find("is damaged"), std::string::npos) << said;
        consoleOf([&] { setRate(file, "usb:1-3", HeldRate{921600, 0}); });
        EXPECT_EQ(socketRateOf(file, "usb:1-3"), (HeldRate{921600, 0})) << damage;
        EXPECT_FALSE(readSocketRates(file).failure.failed()) << readText(file);
    }
}

// Eight ports (threads here, processes on a station) count their chips in one file: no
// change is lost between one's read and its write.
TEST(HeldRates, ChangesFromManyPortsAtOnceAreNeverLost) {
    TempDir dir;
    const auto file = dir / kSocketRatesFile;
    constexpr int kPorts = 8, kChips = 20;
    std::vector<std::thread> ports;
    for (int p = 0; p < kPorts; ++p) {
        ports.emplace_back([&file, p] {
            for (int chip = 0; chip < kChips; ++chip) {
                for (const std::string& socket :
                     {std::string("shared"), "port" + std::to_string(p)}) {
                    updateSocketRate(file, socket, [](std::optional<HeldRate>& held) {
                        held = HeldRate{921600, held ? held->cleanChips + 1 : 1};
                    });
                }
            }
        });
    }
    for (auto& t : ports) t.join();
    EXPECT_EQ(socketRateOf(file, "shared")->cleanChips, kPorts * kChips);
    for (int p = 0; p < kPorts; ++p)
        EXPECT_EQ(socketRateOf(file, "port" + std::to_string(p))->cleanChips, kChips);
}

}  // namespace
}  // namespace zn417
