// A row's remembered port against the ports listed now: the socket it was opened at
// decides, the name where no socket is known.
#include "station/remembered_socket.h"

#include <gtest/gtest.h>

namespace zn417 {
namespace {

PortInfo at(std::string name, std::string location) {
    PortInfo p;
    p.name = std::move(name);
    p.location = std::move(location);
    return p;
}

TEST(RememberedSocket, TheRowFollowsItsSocketAndNeverTakesAnotherSocketsName) {
    using Kind = SocketFollow::Kind;
    const std::vector<PortInfo> swapped{at("/dev/ttyUSB0", "1-2.4"), at("/dev/ttyUSB1", "1-2.3")};
    const std::vector<PortInfo> onlyOther{at("/dev/ttyUSB1", "1-2.3")};
    const std::vector<PortInfo> dual{at("/dev/ttyUSB0", "1-3"), at("/dev/ttyUSB1", "1-3")};
    struct Case {
        const char* name;
        const char* location;
        std::vector<PortInfo> ports;
        Kind kind;
        const char* follows;
    } cases[] = {
        {"/dev/ttyUSB1", "1-2.4", swapped, Kind::Moved, "/dev/ttyUSB0"},
        {"/dev/ttyUSB0", "1-2.4", swapped, Kind::Same, "/dev/ttyUSB0"},
        // no socket known (a pseudo-terminal, a built-in port): the name, as always
        {"/dev/pts/4", "", swapped, Kind::Same, "/dev/pts/4"},
        // its socket empty and its name at another socket: not taken
        {"/dev/ttyUSB1", "1-2.4", onlyOther, Kind::Empty, ""},
        // its socket empty and its name gone too: the name waits for its adapter
        {"/dev/ttyUSB2", "1-2.4", onlyOther, Kind::Same, "/dev/ttyUSB2"},
        // two ports at one socket: the name says which
        {"/dev/ttyUSB1", "1-3", dual, Kind::Same, "/dev/ttyUSB1"},
        // a socket named as such is its own identity
        {"usb:1-2.4", "1-2.4", onlyOther, Kind::Same, "usb:1-2.4"},
    };
    for (const auto& c : cases) {
        const SocketFollow f = followSocket(c.name, c.location, c.ports);
        EXPECT_EQ(f.kind, c.kind) << c.name << " at " << c.location;
        EXPECT_EQ(f.name, c.follows) << c.name << " at " << c.location;
    }
    EXPECT_EQ(followSocket("/dev/ttyUSB1", "1-2.4", onlyOther).where, "1-2.3");
}

}  // namespace
}  // namespace zn417
