// What the port list makes of SetupAPI's properties, fed values recorded from real
// adapters, and the enumeration itself under wine.
#include "device/windows_port_properties.h"

#include <gtest/gtest.h>

namespace zn417 {
namespace {

// Each adapter is passed through portInfoOf and compared with a row of expected fields, then its
// list entry is checked through portEntryText. The four differ in which properties they carry, so
// between them they pin which source wins and what an absent one gives.
TEST(WindowsPortProperties, RecordedAdaptersGiveIdsSerialAndSocket) {
    WindowsPortProperties ch340;  // a CH340 without a serial: Windows makes up the id's last part
    ch340.portName = "COM7";
    // The ampersands in the last part mark it as made up by Windows, so the expected serial is
    // empty; cp210x below has a plain "0001" there, which is kept.
    ch340.instanceId = "USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&4";
    ch340.hardwareIds = {"USB\\VID_1A86&PID_7523&REV_0264", "USB\\VID_1A86&PID_7523"};
    ch340.friendlyName = "USB-SERIAL CH340 (COM7)";
    ch340.manufacturer = "wch.cn";
    ch340.locationInformation = "Port_#0004.Hub_#0006";
    // With both locations present the path wins: the expected location is this string, not the
    // Port_#0004 text above.
    ch340.locationPaths = {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)"};

    WindowsPortProperties ftdi;  // an FTDIBUS port, a child of its USB device
    ftdi.portName = "COM12";
    // Here plus signs separate the ids from the serial, which is expected whole, with its final A:
    // "A50285BIA".
    ftdi.instanceId = "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000";
    ftdi.hardwareIds = {"FTDIBUS\\COMPORT&VID_0403&PID_6001"};
    ftdi.friendlyName = "USB Serial Port (COM12)";
    ftdi.locationInformation = "Port_#0003.Hub_#0006";
    // A timer already at 1 ms must bring no advice, as the loop below checks for every case.
    ftdi.latencyTimer = 1;

    WindowsPortProperties cp210x;  // a serial of its own, no location path
    cp210x.portName = "COM3";
    cp210x.instanceId = "USB\\VID_10C4&PID_EA60\\0001";
    cp210x.hardwareIds = {"USB\\VID_10C4&PID_EA60&REV_0100"};
    // There is no friendlyName here, so the expected description comes from this field.
    cp210x.description = "Silicon Labs CP210x USB to UART Bridge";
    cp210x.locationInformation = "Port_#0001.Hub_#0002";

    WindowsPortProperties builtIn;  // a motherboard port, or wine's
    builtIn.portName = "COM1";

    // Expected ids are in lower case although Windows reports them in upper case: VID_10C4 gives
    // "10c4".
    struct Case {
        WindowsPortProperties properties;
        const char* vid;
        const char* pid;
        const char* serial;
        const char* location;
        const char* description;
        const char* entry;
    } cases[] = {
        {ch340, "1a86", "7523", "", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)",
         "USB-SERIAL CH340", "COM7 · CH340 · USB PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)"},
        {ftdi, "0403", "6001", "A50285BIA", "Port_#0003.Hub_#0006", "USB Serial Port",
         "COM12 · FT232R · USB Port_#0003.Hub_#0006"},
        {cp210x, "10c4", "ea60", "0001", "Port_#0001.Hub_#0002",
         "Silicon Labs CP210x USB to UART Bridge", "COM3 · CP210x · USB Port_#0001.Hub_#0002"},
        {builtIn, "", "", "", "", "", "COM1"},
    };
    for (const auto& c : cases) {
        const PortInfo info = portInfoOf(c.properties);
        EXPECT_EQ(info.name, c.properties.portName);
        EXPECT_EQ(info.vid, c.vid) << info.name;
        EXPECT_EQ(info.pid, c.pid) << info.name;
        EXPECT_EQ(info.serial, c.serial) << info.name;
        EXPECT_EQ(info.location, c.location) << info.name;
        // The port's suffix is dropped from the friendly name: "USB-SERIAL CH340 (COM7)" gives
        // "USB-SERIAL CH340".
        EXPECT_EQ(info.description, c.description) << info.name;
        EXPECT_EQ(portEntryText(info), c.entry);
        EXPECT_EQ(info.advice, "") << info.name;
    }
}

TEST(WindowsPortProperties, SlowFtdiTimerNamesTheRegistrySetting) {
    WindowsPortProperties ftdi;
    ftdi.portName = "COM12";
    ftdi.instanceId = "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000";
    ftdi.hardwareIds = {"FTDIBUS\\COMPORT&VID_0403&PID_6001"};
    ftdi.latencyTimer = 16;
    const PortInfo info = portInfoOf(ftdi);
    EXPECT_EQ(info.latencyMs, 16u);
    // The key in the advice holds the adapter's own instanceId, so an operator changes the setting
    // of this adapter alone.
    EXPECT_EQ(info.advice,
              "latency timer 16 ms: a burn takes about 1.44 times its wire time; as administrator "
              "set LatencyTimer (REG_DWORD) to 1 under "
              "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000\\"
              "Device Parameters (Device Manager: Port Settings, Advanced, Latency Timer), then "
              "plug the adapter in again");
    // the same value on an adapter of another maker says nothing
    ftdi.instanceId = "USB\\VID_1A86&PID_7523\\5&1&0&1";
    // With no hardware ids left, the instance id is the only source of a vendor; latencyTimer is
    // still 16.
    ftdi.hardwareIds = {};
    EXPECT_EQ(portInfoOf(ftdi).advice, "");
}

TEST(WindowsPortProperties, HostileValuesStayBounded) {
    WindowsPortProperties p;
    p.portName = "COM4";
    // Two digits before the ampersand, then four characters that are not hex: neither may pass as
    // an id.
    p.instanceId = "USB\\VID_12&PID_XYZW\\" + std::string(100000, 'S');
    // Ids that end right after the prefix or midway catch a parser that reads four digits without
    // checking the length.
    p.hardwareIds = {"VID_", "PID_12", std::string(5000, 'V')};
    p.friendlyName = std::string(100000, 'F') + "\x01";
    p.locationPaths = {std::string(100000, 'L')};
    const PortInfo info = portInfoOf(p);
    EXPECT_EQ(info.vid, "");
    EXPECT_EQ(info.pid, "");
    EXPECT_EQ(info.serial, "");  // no ids, no adapter serial
    EXPECT_LE(info.description.size(), 128u);
    EXPECT_LE(info.location.size(), 256u);
}

TEST(WindowsPortProperties, EnumerationListsThePortsWithoutFailing) {
    // The ports depend on the machine, so an empty list passes; a listed port needs a name and
    // either no vid or one of four characters.
    const std::vector<PortInfo> ports = listPortInfos();
    for (const auto& port : ports) {
        EXPECT_FALSE(port.name.empty());
        EXPECT_TRUE(port.vid.empty() || port.vid.size() == 4) << port.name;
    }
}

}  // namespace
}  // namespace zn417
