#pragma once
// USB-serial adapters for the Linux tests, without hardware: umockdev presents each
// one to the real enumeration (libserialport, sysfs) and serial code of a `zn417` run
// under it, with its USB device, interface, usb-serial port and tty in sysfs, and a
// /dev node backed by a pseudo-terminal whose master side the test holds. The rig
// passes the tool's ioctls (termios, flushes, exclusive mode) through to that
// pseudo-terminal, so the rate the tool sets is the rate a chip on the master reads.
//
//   if (std::string why = UsbAdapterRig::unavailable(); !why.empty()) GTEST_SKIP() << why;
//   UsbAdapterRig rig;
//   rig.add({.name = "ttyUSB0", .location = "1-2.4", .vid = "0403", .pid = "6001",
//            .serial = "A50285BI", .latencyMs = 16});
//   sim::SimulatedChip chip({}, false, rig.masterFd("ttyUSB0"));  // our simulated chip, or
//   // test::EmulatedChip chip(rig.masterFd("ttyUSB0"), {.hostRate = rig.hostRate("ttyUSB0")});
//   ChildProcess().environment(rig.environment()).start({zn417, "burn", "--port", "usb:1-2.4"});
//
// Adapters may be added, removed and added again (under the same or another name, at the
// same or another location) while a test runs; remove() pulls the adapter out: destroy
// the chip on it first, so that the tool's open port sees the line hang up. A chip must
// not outlive the rig. One rig at a time per test program (it sets UMOCKDEV_DIR).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zn417::test {

struct UsbAdapter {
    std::string name;      // the tty: "ttyUSB0", "ttyACM1"
    std::string location;  // the USB port chain: "1-2.4" (bus 1, hub port 2, port 4)
    std::string vid;       // 4 hex digits
    std::string pid;
    std::string manufacturer;
    std::string product;
    std::string serial;  // "" for an adapter without one (a CH340)
    // An FTDI driver's latency_timer attribute; none when not given.
    std::optional<unsigned> latencyMs;
};

class UsbAdapterRig {
  public:
    // Why the rig cannot run here ("" when it can): umockdev or its preload library
    // missing.
    static std::string unavailable();

    UsbAdapterRig();
    ~UsbAdapterRig();
    UsbAdapterRig(const UsbAdapterRig&) = delete;
    UsbAdapterRig& operator=(const UsbAdapterRig&) = delete;

    void add(const UsbAdapter& adapter);
    void remove(const std::string& name);

    // The master side of the adapter's pseudo-terminal, where a chip sits (owned by
    // the rig: never close it).
    int masterFd(const std::string& name) const;
    // The rate the tool set on the adapter, read from its pseudo-terminal's termios.
    std::function<unsigned()> hostRate(const std::string& name) const;
    // A sysfs attribute of the adapter's usb-serial port as the tool sees it now
    // ("latency_timer").
    std::string portAttribute(const std::string& name, const std::string& attribute) const;

    // What a program needs in its environment to run against the adapters
    // ("LD_PRELOAD=...", "UMOCKDEV_DIR=..."; under AddressSanitizer also its options).
    std::vector<std::string> environment() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zn417::test
