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

#include "report/timed_result.h"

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

struct SocketYield {
    std::string host;
    std::string port;
    YieldCount count;
};

struct FirstPassYield {
    YieldCount line;
    std::vector<StationYield> stations;  // by host name, in natural order
    std::vector<SocketYield> sockets;    // by host, then port, in natural order
};

// `results` earliest first.
FirstPassYield firstPassYieldOf(const std::vector<TimedResult>& results);

}  // namespace zn417
