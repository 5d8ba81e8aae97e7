/*
 * Walks the results once and counts each chip only at the first result that names it, adding that
 * result to the line, its station and its socket alike. The input order therefore decides which
 * attempt counts. The sorted maps then become the output lists.
 */
#include "report/first_pass_yield.h"

#include <map>
#include <unordered_set>
#include <utility>

#include "report/natural_order.h"
#include "store/chip_name.h"

namespace zn417 {

namespace {

struct SocketLess {
    bool operator()(const std::pair<std::string, std::string>& a,
                    const std::pair<std::string, std::string>& b) const {
        // Ports are compared only within one host, so equal port names on two stations remain
        // separate sockets.
        if (a.first != b.first) return naturalLess(a.first, b.first);
        return naturalLess(a.second, b.second);
    }
};

void count(YieldCount& yield, bool success) {
    ++yield.chips;
    if (success) ++yield.firstPass;
}

}  // namespace

FirstPassYield firstPassYieldOf(const std::vector<TimedResult>& results) {
    std::unordered_set<std::string> chipsMet;  // WIFI_MAC1 of every chip seen before
    std::map<std::string, YieldCount, NaturalLess> stations;
    std::map<std::pair<std::string, std::string>, YieldCount, SocketLess> sockets;
    FirstPassYield yield;
    for (const TimedResult& timed : results) {
        const TraceEntry& e = timed.result->entry;
        // insert reports false for a chip already met. The name test comes first, so unnamed chips
        // never enter the set and each of their results is counted.
        if (namesAChip(e.wifiMac1) && !chipsMet.insert(e.wifiMac1).second) continue;
        count(yield.line, e.success);
        count(stations[e.host], e.success);
        count(sockets[{e.host, e.port}], e.success);
    }
    for (auto& [host, c] : stations) yield.stations.push_back({host, c});
    for (auto& [socket, c] : sockets) yield.sockets.push_back({socket.first, socket.second, c});
    return yield;
}

}  // namespace zn417
