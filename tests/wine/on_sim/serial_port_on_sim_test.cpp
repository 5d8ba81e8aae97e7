// The Win32 serial backend against the simulated chip: wine maps the COM port named by
// ZN417_COM onto the chip's pseudo-terminal (tests/wine/with_sim.sh starts the chip).
// The rest of the contract (lines, time-outs, discard, rates, a close or reopen from
// another thread) is tests/contract/serial_port_contract.cpp, shared with Linux.
#include <gtest/gtest.h>

#include <algorithm>

#include "contract/contract_chip.h"
#include "device/serial_port.h"

namespace zn417 {
namespace {

TEST(SerialPortOnSim, PortIsListed) {
    auto ports = SerialPort::listPorts();
    EXPECT_NE(std::find(ports.begin(), ports.end(), test::contractChip().port), ports.end());
}

}  // namespace
}  // namespace zn417
