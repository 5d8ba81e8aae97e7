#pragma once
// First-pass yield: of the chips whose first attempt (their earliest result, by
// WIFI_MAC1) was made at a station or socket, the share that succeeded there at
// once. Retries never raise it: a chip that needed a second attempt counts as a
// first-pass failure where it first failed. A result whose WIFI_MAC1 names no chip
// (not read, all 0, all FF) cannot be matched with its retries and counts as a
// first attempt of its own, so a socket that cannot even read its chips still
// shows up low.
#include <string>
#include <vector>

namespace zn417 {

struct YieldCount {
    long chips = 0;      // first attempts
    long firstPass = 0;  // of them, succeeded
    double yield() const { return chips == 0 ? 0.0 : static_cast<double>(firstPass) / chips; }
};

struct StationYield {
    std::string host;
    YieldCount count;
};

// The rate a socket holds: its latest burn's, and how many of its burns were
// burned at a lower rate than asked.
struct SocketRate {
    unsigned latest = 0;
    long lowered = 0;
};

struct SocketYield {
    std::string host;
    std::string port;  // the socket: the adapter's location, or the port's name
    YieldCount count;
    SocketRate rate{};
};

struct FirstPassYield {
    YieldCount line;
    std::vector<StationYield> stations;  // by host name, in natural order
    std::vector<SocketYield> sockets;    // by host, then socket, in natural order
};

// The stations' and the line's figures summed from the sockets' (in any order).
FirstPassYield firstPassYieldOf(std::vector<SocketYield> sockets);

}  // namespace zn417
