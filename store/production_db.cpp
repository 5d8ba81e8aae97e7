#include "store/production_db.h"

#include <algorithm>
#include <cctype>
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

Failure macBlockRefusal(std::uint64_t first, std::uint64_t count) {
    if (count == 0) return Failure(FailureKind::mac_block_empty);
    if (count > kMaxMacBlock)
        return Failure(FailureKind::mac_block_too_big, {std::to_string(kMaxMacBlock)});
    if (first > kLastMacAddress || count - 1 > kLastMacAddress - first)
        return Failure(FailureKind::mac_block_past_end);
    const std::uint64_t last = first + count - 1;
    // A block spans at most two first bytes, and the group bit is in the first byte.
    if (isMulticastMac(first) || isMulticastMac(last))
        return Failure(FailureKind::mac_block_multicast,
                       {macAddressText(isMulticastMac(first) ? first : last)});
    return {};
}

bool macBlockRefused(const Failure& failure) {
    switch (failure.kind()) {
        case FailureKind::mac_block_empty:
        case FailureKind::mac_block_too_big:
        case FailureKind::mac_block_past_end:
        case FailureKind::mac_block_multicast:
        case FailureKind::mac_block_overlaps:
            return true;
        default:
            return false;
    }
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
            return (waiting.empty() ? "" : waiting + ", ") +
                   "server not reached: " + state.failure.english();
        case DbState::Link::refused:
            return (waiting.empty() ? "" : waiting + ", ") +
                   "server refused them: " + state.failure.english();
    }
    return "";
}

namespace {

// Every value of `key` (any case) that follows one of `starts`, up to one of `ends`,
// as "***".
std::string valuesHidden(std::string text, std::string_view key, std::string_view starts,
                         std::string_view ends) {
    std::string lowered = text;
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t at = lowered.find(key); at != std::string::npos;
         at = lowered.find(key, at + 1)) {
        if (at > 0 && starts.find(lowered[at - 1]) == std::string_view::npos) continue;
        const std::size_t from = at + key.size();
        std::size_t to = lowered.find_first_of(ends, from);
        if (from < lowered.size() && lowered[from] == '{') {
            // a braced ODBC value ends at its closing brace ("}}" is one inside it)
            to = from + 1;
            while (to < lowered.size() && (lowered[to] != '}' || lowered[to + 1] == '}'))
                to += lowered[to] == '}' ? 2 : 1;
            to = std::min(to + 1, lowered.size());
        }
        if (to == std::string::npos) to = lowered.size();
        text.replace(from, to - from, "***");
        lowered.replace(from, to - from, "***");
    }
    return text;
}

}  // namespace

std::string productionDbName(const std::string& url) {
    // the password stays out of every message: odbc:...;PWD=...
    if (url.starts_with("odbc:"))
        return valuesHidden(valuesHidden(url, "pwd=", ";:", ";"), "password=", ";:", ";");
    // postgresql://user:password@host/db?password=...
    std::string name = valuesHidden(url, "password=", "?&", "&");
    const auto scheme = name.find("://");
    const auto path = name.find_first_of("/?", scheme == std::string::npos ? 0 : scheme + 3);
    const auto at = name.rfind('@', path);
    if (scheme == std::string::npos || at == std::string::npos || at < scheme) return name;
    const auto colon = name.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) return name;
    return name.substr(0, colon + 1) + "***" + name.substr(at);
}

}  // namespace zn417
