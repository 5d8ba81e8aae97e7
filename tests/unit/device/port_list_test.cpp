// What the port list makes of what the system says: sockets resolved to the device
// there now, list entries, and text from sysfs or the registry kept fit to show.
#include "device/port_list.h"

#include <gtest/gtest.h>

#include "device/port_error.h"
#include "device/port_identity.h"

namespace zn417 {
namespace {

// Checks how hand-made PortInfo entries become a device name, an identity or a line of the port
// list, and how outside text and latency figures are worded. The tests pass their own vectors of
// ports, so the results do not depend on the adapters plugged into the machine. Unless told
// otherwise, adapter() builds a port with ids 1a86:7523, and tests set further fields such as
// serial or product on the result.
PortInfo adapter(std::string name, std::string location, std::string vid = "1a86",
                 std::string pid = "7523") {
    PortInfo p;
    p.name = std::move(name);
    p.location = std::move(location);
    p.vid = std::move(vid);
    p.pid = std::move(pid);
    return p;
}

TEST(PortList, SocketResolvesToTheDeviceThereNow) {
    const std::vector<PortInfo> before{adapter("/dev/ttyUSB0", "1-2.3"),
                                       adapter("/dev/ttyUSB1", "1-2.4"), adapter("/dev/ttyS0", "")};
    const std::vector<PortInfo> swapped{adapter("/dev/ttyUSB1", "1-2.3"),
                                        adapter("/dev/ttyUSB0", "1-2.4")};
    EXPECT_EQ(deviceAt("usb:1-2.4", before), "/dev/ttyUSB1");
    // The same socket now gives the other name: 1-2.4 held ttyUSB1 before the swap and holds
    // ttyUSB0 after it, so the lookup has to go by location.
    EXPECT_EQ(deviceAt("usb:1-2.4", swapped), "/dev/ttyUSB0");
    // a device name, and a bare prefix, are names as they are
    EXPECT_EQ(deviceAt("/dev/ttyS0", before), "/dev/ttyS0");
    // ttyS0 in this list has an empty location, so a lookup that treated the bare prefix as a
    // socket could match it and return "/dev/ttyS0".
    EXPECT_EQ(deviceAt("usb:", before), "usb:");
    // a socket is a whole location, not a prefix of one
    EXPECT_THROW(deviceAt("usb:1-2", before), PortError);
}

TEST(PortList, IdentityIsTheSocketAndTheAdapterInIt) {
    PortInfo ftdi = adapter("/dev/ttyUSB0", "1-2.4", "0403", "6001");
    ftdi.serial = "A50285BI";
    // Name and location equal those of the FTDI entry, so only the adapter half of the identity
    // shows the exchange. It has no serial, and its text ends after the ids.
    const PortInfo ch340 = adapter("/dev/ttyUSB0", "1-2.4");  // put into the same socket instead
    const PortInfo builtIn = adapter("/dev/ttyS0", "", "", "");
    struct Case {
        std::vector<PortInfo> ports;
        const char* name;
        const char* socket;
        const char* adapter;
    } cases[] = {
        {{ftdi}, "/dev/ttyUSB0", "1-2.4", "0403:6001 A50285BI"},
        {{ch340}, "/dev/ttyUSB0", "1-2.4", "1a86:7523"},
        {{builtIn}, "/dev/ttyS0", "/dev/ttyS0", ""},
        {{ftdi}, "/dev/pts/3", "/dev/pts/3", ""},  // not listed: a pseudo-terminal
    };
    for (const auto& c : cases) {
        // A port without a location, or one missing from the list, uses its own name as the socket
        // and leaves the adapter empty.
        const PortIdentity identity = portIdentityOf(c.name, c.ports);
        EXPECT_EQ(identity.socket, c.socket) << c.name;
        EXPECT_EQ(identity.adapter, c.adapter) << c.name;
    }
}

TEST(PortList, SocketWithNoneOrTwoDevicesIsAClearError) {
    // Both ports of one adapter share location 1-3, so the socket alone cannot choose between them
    // and the lookup must throw rather than pick the first.
    const std::vector<PortInfo> dual{adapter("/dev/ttyUSB0", "1-3", "0403", "6010"),
                                     adapter("/dev/ttyUSB1", "1-3", "0403", "6010")};
    try {
        (void)deviceAt("usb:1-9", dual);
        // Reached only if nothing was thrown; FAIL records the failure and returns from the test.
        FAIL();
    } catch (const PortError& e) {
        EXPECT_STREQ(e.what(), "no adapter at USB 1-9");
    }
    try {
        (void)deviceAt("usb:1-3", dual);
        FAIL();
    } catch (const PortError& e) {
        EXPECT_NE(std::string(e.what()).find("two ports"), std::string::npos) << e.what();
    }
}

TEST(PortList, EntryNamesAdapterAndSocket) {
    PortInfo unknown = adapter("COM9", "", "", "");
    // The description merely repeats the name, and the expected entry shows "COM9" once, with no
    // empty parts for the missing chip and socket.
    unknown.description = "COM9";
    PortInfo product = adapter("/dev/ttyACM0", "3-1", "2e8a", "000a");
    product.product = "Pico";
    PortInfo slow = adapter("/dev/ttyUSB2", "1-2.1", "0403", "6001");
    slow.latencyMs = 16;
    // The advice is filled in as well, yet the entry is expected to show only the figure, "latency
    // 16 ms".
    slow.advice = latencyAdvice(16, "lower it");
    struct Case {
        PortInfo port;
        const char* entry;
    } cases[] = {
        {adapter("COM7", "1-2.3"), "COM7 · CH340 · USB 1-2.3"},
        {unknown, "COM9"},
        {product, "/dev/ttyACM0 · Pico · USB 3-1"},
        {slow, "/dev/ttyUSB2 · FT232R · USB 1-2.1 · latency 16 ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(portEntryText(c.port), c.entry);
}

TEST(PortList, OutsideTextIsBoundedValidAndPrintable) {
    struct Case {
        std::string raw;
        // The limit counts bytes, not characters: of two three-byte characters under a limit of 4,
        // the first fits and the second would reach 6, so 3 bytes remain.
        std::size_t limit;
        std::string text;
    } cases[] = {
        {"  FT232R USB UART\n", 128, "FT232R USB UART"},
        {"a\x01\x1b[2Jb\x7f", 128, "a[2Jb"},
        {"ok\xff\xfe\xc0\xafz", 128, "okz"},              // invalid and overlong sequences
        {"\xed\xa0\x80x", 128, "x"},                      // a surrogate
        {"\xe4\xb8\xad\xe6\x96\x87", 4, "\xe4\xb8\xad"},  // never cut inside a character
        {std::string(10000, 'A'), 128, std::string(128, 'A')},
    };
    for (const auto& c : cases) EXPECT_EQ(boundedText(c.raw, c.limit), c.text) << c.raw;
}

TEST(PortList, LatencyAdviceNamesTheCost) {
    EXPECT_EQ(latencyAdvice(16, "lower it"),
              "latency timer 16 ms: a burn takes about 1.44 times its wire time; lower it");
    // Strict comparisons: the cost must rise from 1 to 8 to 16 ms, and equal values fail too.
    EXPECT_LT(latencyCost(1), latencyCost(8));
    EXPECT_LT(latencyCost(8), latencyCost(16));
}

}  // namespace
}  // namespace zn417
