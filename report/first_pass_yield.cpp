/*
 * Orders the sockets' counts by host and port and adds them up into one count per host and one for
 * the line.
 */
#include "report/first_pass_yield.h"

#include <algorithm>
#include <map>

#include "report/natural_order.h"

namespace zn417 {

FirstPassYield firstPassYieldOf(std::vector<SocketYield> sockets) {
    std::stable_sort(sockets.begin(), sockets.end(), [](const auto& a, const auto& b) {
        if (a.host != b.host) return naturalLess(a.host, b.host);
        return naturalLess(a.port, b.port);
    });
    FirstPassYield yield;
    std::map<std::string, YieldCount, NaturalLess> stations;
    for (const SocketYield& s : sockets) {
        // Each socket is added to the line and to its host's entry, which operator[] creates at
        // zero on first sight.
        for (YieldCount* sum : {&yield.line, &stations[s.host]}) {
            sum->chips += s.count.chips;
            sum->firstPass += s.count.firstPass;
        }
    }
    for (auto& [host, c] : stations) yield.stations.push_back({host, c});
    yield.sockets = std::move(sockets);
    return yield;
}

}  // namespace zn417
