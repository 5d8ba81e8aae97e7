// The real `zn417` against USB-serial adapters that umockdev presents (tests/usb_rig), with
// emulated chips that are not our simulator behind them: what each port is, and a socket
// named by its USB location that keeps its chip when the device names move.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "integration/app/cli_runner.h"
#include "sim/simulated_chip.h"
#include "tests/emulated_chip/chip_memory.h"
#include "tests/emulated_chip/emulated_chip.h"
#include "usb_rig/usb_adapter_rig.h"

namespace zn417 {
namespace {

using test::lines;
using test::ToolRun;
using test::UsbAdapter;

UsbAdapter ch340(std::string name) {  // no serial number, as these come
    return {name, "1-2.3", "1a86", "7523", "", "USB Serial", "", std::nullopt};
}
UsbAdapter ftdi(std::string name) {  // the driver's default latency timer
    return {name, "1-2.4", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI", 16};
}

class UsbAdapters : public test::CliRunner {
  protected:
    void SetUp() override {
        if (std::string why = test::UsbAdapterRig::unavailable(); !why.empty()) GTEST_SKIP() << why;
        CliRunner::SetUp();
        rig = std::make_unique<test::UsbAdapterRig>();
        environment = rig->environment();
    }
    void TearDown() override {
        chips.clear();  // before the adapters they sit on
        rig.reset();
        if (!dir.empty()) CliRunner::TearDown();
    }

    // Adapters plugged in, each with a fresh emulated chip whose WIFI_MAC1 ends in `tag`.
    void plugIn(const std::vector<std::pair<UsbAdapter, std::uint8_t>>& adapters) {
        for (const auto& [adapter, tag] : adapters) {
            rig->add(adapter);
            test::EmulatedChipOptions options;
            options.hostRate = rig->hostRate(adapter.name);
            options.seed = tag;
            options.wifiMac1 = std::array<std::uint8_t, 6>{0x02, 0x5a, 0, 0, 0, tag};
            chips[tag] = std::make_unique<test::EmulatedChip>(rig->masterFd(adapter.name), options);
        }
    }
    void unplugAll() {
        chips.clear();
        for (const char* name : {"ttyUSB0", "ttyUSB1"}) rig->remove(name);
    }
    bool holdsImage(std::uint8_t tag) const {
        const std::string image = test::firmwareImage();
        const auto flash = chips.at(tag)->flash();
        return std::equal(image.begin(), image.end(), flash.begin(),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    }
    std::vector<nlohmann::json> portsJson() {
        ToolRun r = run({"ports", "--json"});
        EXPECT_EQ(r.exit, 0) << r.err;
        std::vector<nlohmann::json> ports;
        for (const auto& l : lines(r.out)) ports.push_back(nlohmann::json::parse(l));
        return ports;
    }

    std::unique_ptr<test::UsbAdapterRig> rig;
    std::map<std::uint8_t, std::unique_ptr<test::EmulatedChip>> chips;
};

TEST_F(UsbAdapters, PortsShowsEachAdapterWithItsSocketIdsAndSerial) {
    plugIn({{ch340("ttyUSB0"), 1}, {ftdi("ttyUSB1"), 2}});
    const auto ports = portsJson();
    ASSERT_EQ(ports.size(), 2u);
    const nlohmann::json expected[] = {
        {{"name", "/dev/ttyUSB0"},
         {"location", "1-2.3"},
         {"vid", "1a86"},
         {"pid", "7523"},
         {"serial", ""},
         {"description", "USB Serial"}},
        {{"name", "/dev/ttyUSB1"},
         {"location", "1-2.4"},
         {"vid", "0403"},
         {"pid", "6001"},
         {"serial", "A50285BI"},
         {"description", "FT232R USB UART - A50285BI"}},
    };
    for (std::size_t i = 0; i < 2; ++i)
        for (const auto& [key, value] : expected[i].items())
            EXPECT_EQ(ports[i][key], value) << key << " of " << ports[i].dump();

    // The FTDI's 16 ms timer is named with its cost; the CH340 has none.
    EXPECT_EQ(ports[0]["advice"], "");
    EXPECT_EQ(ports[1]["latency_ms"], 16);
    EXPECT_NE(ports[1]["advice"].get<std::string>().find(
                  "latency timer 16 ms: a burn takes about 1.44 times its wire time"),
              std::string::npos)
        << ports[1].dump();
    ToolRun text = run({"ports"});
    EXPECT_NE(text.out.find("/dev/ttyUSB0 · CH340 · USB 1-2.3 · 1a86:7523"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("/dev/ttyUSB1 · FT232R · USB 1-2.4 · latency 16 ms · 0403:6001 · "
                            "serial A50285BI"),
              std::string::npos)
        << text.out;
}

TEST_F(UsbAdapters, BurnBySocketBurnsTheChipThereBeforeAndAfterTheNamesSwap) {
    plugIn({{ch340("ttyUSB0"), 1}, {ftdi("ttyUSB1"), 2}});
    ToolRun first =
        run({"burn", "--port", "usb:1-2.4", "--image", "image.bin", "--mode", "all", "--json"});
    ASSERT_EQ(first.exit, 0) << first.out << first.err;
    const auto result = nlohmann::json::parse(lines(first.out).back());
    EXPECT_EQ(result["result"], "success") << first.out;
    EXPECT_EQ(result["socket"], "1-2.4") << first.out;
    EXPECT_EQ(result["adapter"], "0403:6001 A50285BI") << first.out;
    EXPECT_TRUE(holdsImage(2));
    EXPECT_FALSE(holdsImage(1));
    // the open set the FTDI's timer to 1 ms, which the test's sysfs lets it write
    EXPECT_EQ(rig->portAttribute("ttyUSB1", "latency_timer"), "1");

    // After a reboot the kernel numbered the adapters the other way round.
    unplugAll();
    plugIn({{ftdi("ttyUSB0"), 3}, {ch340("ttyUSB1"), 4}});
    const auto ports = portsJson();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0]["name"], "/dev/ttyUSB0");
    EXPECT_EQ(ports[0]["location"], "1-2.4");
    ToolRun second =
        run({"burn", "--port", "usb:1-2.4", "--image", "image.bin", "--mode", "all", "--json"});
    ASSERT_EQ(second.exit, 0) << second.out << second.err;
    EXPECT_EQ(nlohmann::json::parse(lines(second.out).back())["socket"], "1-2.4") << second.out;
    EXPECT_TRUE(holdsImage(3));
    EXPECT_FALSE(holdsImage(4));

    // A socket where no adapter sits is refused before anything is sent.
    ToolRun empty = run({"burn", "--port", "usb:1-2.1", "--image", "image.bin"});
    EXPECT_EQ(empty.exit, 2);
    EXPECT_NE(empty.err.find("no adapter at USB 1-2.1"), std::string::npos) << empty.err;
    // One socket and its device name given together are one port.
    ToolRun twice =
        run({"burn", "--port", "usb:1-2.4", "--port", "/dev/ttyUSB0", "--image", "image.bin"});
    EXPECT_EQ(twice.exit, 2);
    EXPECT_NE(twice.err.find("name the same port"), std::string::npos) << twice.err;
}

// A line that garbles every byte above 921600 on the FTDI's socket: with --rate-fallback
// the chip lost at 1500000 leaves the socket at 921600, the chip put in again is burned
// there, and the socket, not the device name, keeps that rate after the names swap.
TEST_F(UsbAdapters, RateFallbackBurnsAtTheRateTheSocketHoldsAndTheSocketKeepsIt) {
    const std::vector<std::string> burn = {"burn",      "--port",          "usb:1-2.4", "--image",
                                           "image.bin", "--mode",          "all",       "--baud",
                                           "1500000",   "--rate-fallback", "--json"};
    const auto switchesTo1500000 = [this](std::uint8_t tag) {
        const auto commands = chips.at(tag)->counters().commands;
        return std::count(commands.begin(), commands.end(), "b 1500000");
    };
    plugIn({{ftdi("ttyUSB1"), 2}});
    chips.at(2)->setGarbleAbove(921600);
    ToolRun lost = run(burn);
    EXPECT_EQ(lost.exit, 1) << lost.out << lost.err;
    chips.at(2)->powerCycle();  // the operator puts it in again

    ToolRun burned = run(burn);
    ASSERT_EQ(burned.exit, 0) << burned.out << burned.err;
    const auto result = nlohmann::json::parse(lines(burned.out).back());
    EXPECT_EQ(result["rate"], 921600) << burned.out;
    EXPECT_EQ(result["socket"], "1-2.4") << burned.out;
    EXPECT_TRUE(holdsImage(2));
    const auto held = nlohmann::json::parse(test::readText(dir / "socket_rates.json"));
    EXPECT_EQ(held["sockets"]["1-2.4"]["rate"], 921600) << held.dump();

    // After a reboot the FTDI is ttyUSB0: its socket's next chip starts at 921600.
    chips.clear();
    rig->remove("ttyUSB1");
    plugIn({{ftdi("ttyUSB0"), 3}});
    chips.at(3)->setGarbleAbove(921600);
    ToolRun next = run(burn);
    ASSERT_EQ(next.exit, 0) << next.out << next.err;
    EXPECT_EQ(nlohmann::json::parse(lines(next.out).back())["rate"], 921600) << next.out;
    EXPECT_EQ(switchesTo1500000(3), 0);
    EXPECT_TRUE(holdsImage(3));
}

// A hub that browns out mid-burn: the adapter drops off the bus and comes back at the same
// socket under another name, with another chip in it. The continuous burn takes it back by
// itself and burns that chip; the chip it lost keeps its kept-area file.
TEST_F(UsbAdapters, AContinuousBurnTakesBackAnAdapterThatReturnedUnderAnotherNameAndBurnsOn) {
    std::string image = test::firmwareImage();
    image.resize(256 * 1024, 'i');  // long enough to pull the adapter mid-transfer
    std::ofstream(dir / "image.bin", std::ios::binary | std::ios::trunc) << image;
    plugIn({{ch340("ttyUSB0"), 1}});
    // A chip that runs firmware and holds a calibration of its own, which the burn keeps.
    const std::string old = test::firmwareImage();
    chips.at(1)->writeFlash(0, std::vector<std::uint8_t>(old.begin(), old.end()));
    chips.at(1)->writeFlash(test::flashArea("rf")->offset,
                            std::vector<std::uint8_t>(test::flashArea("rf")->size, 0x5a));
    const pid_t burn = start({"burn", "--continuous", "--port", "usb:1-2.3", "--image", "image.bin",
                              "--mode", "all", "--keep", "rf"});
    auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return chips.at(1)->counters().blocksAcked >= 8; }));
    chips.erase(1);
    rig->remove("ttyUSB0");
    plugIn({{ch340("ttyUSB1"), 2}});
    const bool burned = waitFor([&] {
        return test::readText(dir / "stdout.txt").find(": chip 2 (02:5a:00:00:00:02): success") !=
               std::string::npos;
    });
    ::kill(burn, SIGTERM);
    const ToolRun r = finish(burn);
    ASSERT_TRUE(burned) << r.out << r.err;
    EXPECT_EQ(r.exit, 143) << r.err;
    EXPECT_NE(r.out.find("usb:1-2.3: chip 1 (02:5a:00:00:00:01): fail: adapter gone (/dev/ttyUSB0 "
                         "at USB 1-2.3)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("usb:1-2.3: adapter gone; looking for it"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("usb:1-2.3: adapter back as usb:1-2.3"), std::string::npos) << r.out;
    EXPECT_TRUE(holdsImage(2));
    // The lost chip's rf area waits in its file, named in its reason with the way back.
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("rf_025A00000001_"))
            kept.push_back(entry.path().filename().string());
    ASSERT_EQ(kept.size(), 1u) << r.out;
    EXPECT_NE(r.out.find("zn417 restore --port usb:1-2.3 --from " + kept[0]), std::string::npos)
        << r.out;
    EXPECT_NE(test::readText(dir / "record.txt").find("Success:1 Fail:1"), std::string::npos);
}

// A chip pulled out of its socket mid-burn is not its adapter gone: the adapter stays.
TEST_F(UsbAdapters, AChipPulledMidBurnIsNoAdapterGone) {
    std::string image = test::firmwareImage();
    image.resize(256 * 1024, 'i');
    std::ofstream(dir / "image.bin", std::ios::binary | std::ios::trunc) << image;
    plugIn({{ch340("ttyUSB0"), 1}});
    const pid_t burn =
        start({"burn", "--port", "usb:1-2.3", "--image", "image.bin", "--mode", "all", "--json"});
    for (int i = 0; i < 3000 && chips.at(1)->counters().blocksAcked < 8; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    chips.at(1)->pull();
    const ToolRun r = finish(burn);
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    const auto result = nlohmann::json::parse(lines(r.out).back());
    EXPECT_EQ(result["result"], "fail") << r.out;
    EXPECT_EQ(result["reason"].get<std::string>().find("adapter gone"), std::string::npos) << r.out;
}

// The rig takes our simulated chip as well as the emulated one.
TEST_F(UsbAdapters, SimulatedChipOnAnAdapterIsBurnedThroughIt) {
    rig->add(ch340("ttyUSB0"));
    sim::SimulatedChip chip({}, false, rig->masterFd("ttyUSB0"));
    ToolRun r = run({"burn", "--port", "usb:1-2.3", "--image", "image.bin", "--mode", "all"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    const std::string image = test::firmwareImage();
    chip.inspect([&](sim::ChipModel& model) {
        const auto& flash = model.flash();
        EXPECT_TRUE(
            std::equal(image.begin(), image.end(), flash.begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    });
}

}  // namespace
}  // namespace zn417
