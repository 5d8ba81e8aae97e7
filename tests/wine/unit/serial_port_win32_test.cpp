// The Win32 serial backend without a line attached: listing, refusals, errors.
// (Its reads, writes and cross-thread close run against the simulated chip in
// the wine integration tests.)
#include <gtest/gtest.h>

#include <algorithm>

#include "device/serial_port.h"

namespace zn417 {
namespace {

TEST(SerialPortWin32, ListsTheRegistrysPortsSorted) {
    // the test prefix maps COM5..COM8 (and wine adds COM1)
    std::vector<std::string> ports = SerialPort::listPorts();
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    for (const char* name : {"COM5", "COM6", "COM7", "COM8"}) {
        EXPECT_NE(std::find(ports.begin(), ports.end(), name), ports.end()) << name;
    }
}

TEST(SerialPortWin32, MissingPortIsRefusedWithItsName) {
    SerialPort port;
    for (const char* name : {"COM99", "COM3", "no-such-port"}) {
        try {
            port.open(name);
            ADD_FAILURE() << name << " opened";
        } catch (const PortError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("cannot open ") + name),
                      std::string::npos)
                << e.what();
            // its own kind, the system's message after the port
            EXPECT_EQ(e.failure().kind(), FailureKind::port_not_opened) << e.what();
            EXPECT_EQ(e.failure().values().size(), 2u) << e.what();
        }
        EXPECT_FALSE(port.isOpen());
    }
}

TEST(SerialPortWin32, CallsOnAClosedPortAndBadRatesAreErrors) {
    SerialPort port;
    EXPECT_THROW(port.read(1), PortError);
    EXPECT_THROW(port.write(std::string("x")), PortError);
    EXPECT_THROW(port.setBaudrate(0), PortError);
    EXPECT_THROW(port.setBaudrate(3'000'001), PortError);
    port.setBaudrate(921600);
    EXPECT_EQ(port.baudrate(), 921600u);
}

}  // namespace
}  // namespace zn417
