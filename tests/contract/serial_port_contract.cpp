// The serial layer's contract against a chip, the same source in the Linux suite
// (a simulated chip on a pseudo-terminal) and in the wine suite (the Win32 backend on
// a COM port that wine maps onto such a chip): lines, time-outs, discard, rate
// changes the chip confirms, and a close or reopen from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "contract/contract_chip.h"
#include "device/serial_port.h"

namespace zn417 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class SerialPortContract : public ::testing::Test {
  protected:
    test::ContractChip chip = test::contractChip();
    SerialPort port;

    void SetUp() override { port.open(chip.port); }

    // "U" at 9600 until a line that begins with "?>" (the prompt needs no line end).
    void syncAt9600() {
        port.setTimeout(0.5);
        port.write(std::string("U"));
        for (int i = 0; i < 10; ++i) {
            if (text(port.readLine()).rfind("?>", 0) == 0) return;
        }
        FAIL() << "no prompt";
    }

    // "b RATE" at the current rate, then the switch; true when the chip confirmed.
    bool switchTo(unsigned rate) {
        const std::string command = "\nb " + std::to_string(rate) + "\n";
        port.setTimeout(0.2);
        port.write(command);
        while (!port.read(1).empty()) {
        }  // what the chip sends back at the old rate is dropped
        port.setBaudrate(rate);
        port.write(command);
        port.setTimeout(2.0);
        for (int i = 0; i < 5; ++i) {
            if (text(port.readLine()).find("Xtal:") != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(SerialPortContract, LineReadReturnsAtLineFeedWellBeforeTimeout) {
    syncAt9600();
    port.setTimeout(20.0);
    auto start = Clock::now();
    port.write(std::string("regr 0x08D00800\n"));
    EXPECT_EQ(text(port.readLine()), "regr 0x08D00800\r\n");  // the echo
    EXPECT_NE(text(port.readLine()).find("read"), std::string::npos);
    EXPECT_LT(secondsSince(start), 10.0);
}

TEST_F(SerialPortContract, RawReadReturnsWhatArrivedWhenTimeoutRanOut) {
    syncAt9600();
    port.setTimeout(0.5);
    port.write(std::string("f dump 100\n"));
    auto start = Clock::now();
    std::string got = text(port.read(4096));
    EXPECT_GE(secondsSince(start), 0.45);
    // echo, 100 raw bytes, CR LF and the prompt
    EXPECT_EQ(got.size(), std::string("f dump 100\r\n").size() + 100 + 4);
    EXPECT_EQ(got.substr(got.size() - 2), "?>");
}

TEST_F(SerialPortContract, DiscardDropsTheUnreadReply) {
    syncAt9600();
    port.setTimeout(5.0);
    port.write(std::string("regr 0x08D00800\n"));
    // the chip sends echo and reply in one piece: once its first byte is here, all is
    ASSERT_EQ(text(port.read(1)), "r");
    port.resetInputBuffer();
    port.write(std::string("regr 0x08D00804\n"));
    EXPECT_EQ(text(port.readLine()), "regr 0x08D00804\r\n");
}

// The chip reads the rate from the terminal's settings: it confirms only when the
// rate set on the open port reached the line.
TEST_F(SerialPortContract, RateChangeOnOpenPortIsConfirmedByTheChip) {
    syncAt9600();
    for (unsigned rate : {921600u, 3000000u, 115200u, 9600u}) {
        EXPECT_TRUE(switchTo(rate)) << rate;
        port.resetInputBuffer();
        port.write(std::string("regr 0x08D00800\n"));
        EXPECT_EQ(text(port.readLine()), "regr 0x08D00800\r\n") << rate;
    }
}

TEST_F(SerialPortContract, HostAtAnotherRateGetsNoPrompt) {
    port.setBaudrate(115200);
    port.setTimeout(0.3);
    port.write(std::string("U"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(text(port.readLine()).rfind("?>", 0), 0u);
    }
}

TEST_F(SerialPortContract, CloseFromAnotherThreadEndsABlockedReadQuickly) {
    port.setTimeout(30.0);
    Clock::time_point closedAt;
    std::thread ui([&] {
        std::this_thread::sleep_for(200ms);
        closedAt = Clock::now();
        port.close();
    });
    auto start = Clock::now();
    EXPECT_THROW(port.readLine(), PortError);  // the chip says nothing unasked
    auto ended = Clock::now();
    ui.join();
    double latencyMs = std::chrono::duration<double, std::milli>(ended - closedAt).count();
    std::printf("close -> blocked read ended: %.3f ms\n", latencyMs);
    EXPECT_LT(secondsSince(start), 10.0);
    EXPECT_LT(latencyMs, 1000.0);
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialPortContract, ReopenFromAnotherThreadEndsTheBlockedReadOnTheOldHandle) {
    port.setTimeout(30.0);
    std::thread ui([&] {
        std::this_thread::sleep_for(100ms);
        port.open(chip.port);
    });
    EXPECT_THROW(port.read(100), PortError);
    ui.join();
    EXPECT_TRUE(port.isOpen());
    syncAt9600();
}

}  // namespace
}  // namespace zn417
