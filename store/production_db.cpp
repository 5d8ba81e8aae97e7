#include "store/production_db.h"

#include <cstdio>
#include <mutex>
#include <random>

#include "store/mac_address.h"

namespace zn417 {

namespace {

// One block is at most what one OUI's assignment holds.
constexpr std::uint64_t kMaxMacBlock = 1ull << 24;

}  // namespace

MacHeldElsewhere::MacHeldElsewhere(MacHolding held)
    : DbError("WIFI_MAC1 " + held.wifiMac1 + " already has " + macAddressText(held.address) +
              " reserved on station " + held.station + " socket " + held.socket + " since " +
              held.time + " by a burn that may still run; two chips can show one WIFI_MAC1"),
      held_(std::move(held)) {}

std::string_view macStateName(MacState state) {
    switch (state) {
        case MacState::free:
            return "free";
        case MacState::reserved:
            return "reserved";
        case MacState::burned:
            return "burned";
        case MacState::quarantined:
            return "quarantined";
    }
    return "free";
}

std::string newResultId() {
    static std::mutex lock;
    static std::mt19937_64 bits{[] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device();
    }()};
    std::uint64_t high, low;
    {
        std::lock_guard guard(lock);
        high = bits();
        low = bits();
    }
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(high),
                  static_cast<unsigned long long>(low));
    return text;
}

std::string macBlockProblem(std::uint64_t first, std::uint64_t count) {
    if (count == 0) return "the block is empty";
    if (count > kMaxMacBlock)
        return "a block holds at most " + std::to_string(kMaxMacBlock) + " addresses";
    if (first > kLastMacAddress || count - 1 > kLastMacAddress - first)
        return "the block runs past ff:ff:ff:ff:ff:ff";
    const std::uint64_t last = first + count - 1;
    // A block spans at most two first bytes, and the group bit is in the first byte.
    if (isMulticastMac(first) || isMulticastMac(last))
        return "the block holds multicast addresses (" +
               macAddressText(isMulticastMac(first) ? first : last) +
               ": the first byte's lowest bit is set)";
    return "";
}

std::string dbStateText(const DbState& state) {
    const std::string waiting =
        state.waiting == 0 ? ""
                           : std::to_string(state.waiting) +
                                 (state.waiting == 1 ? " result waiting" : " results waiting");
    switch (state.link) {
        case DbState::Link::local:
            return "stored in the station's file";
        case DbState::Link::connected:
            return waiting.empty() ? "connected" : "connected, " + waiting;
        case DbState::Link::unreachable:
            return (waiting.empty() ? "" : waiting + ", ") + "server not reached: " + state.why;
        case DbState::Link::refused:
            return (waiting.empty() ? "" : waiting + ", ") + "server refused them: " + state.why;
    }
    return "";
}

std::string productionDbName(const std::string& url) {
    // postgresql://user:password@host/db: the password stays out of every message
    const auto scheme = url.find("://");
    const auto at = url.find('@');
    if (scheme == std::string::npos || at == std::string::npos || at < scheme) return url;
    const auto colon = url.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace zn417
