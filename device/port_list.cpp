/*
 * Turns the facts a platform's listPortInfos gathers into what the program shows and opens. It
 * resolves a "usb:" name to the device sitting there at the time of the call, builds the text of a
 * list entry, filters text down to bounded UTF-8, and estimates what a slow latency timer costs a
 * burn. Nothing is kept between calls, so a resolved device name holds only until the adapters
 * move.
 */
#include "device/port_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "device/port_error.h"

namespace zn417 {

// The result points into `ports`: it dangles once that vector is changed or destroyed, so a
// temporary list must not be passed. The match is exact and case-sensitive.
const PortInfo* findPort(const std::vector<PortInfo>& ports, std::string_view name) {
    for (const auto& port : ports)
        if (port.name == name) return &port;
    return nullptr;
}

bool namesSocket(std::string_view name) {
    // Strictly longer than the prefix: a bare "usb:" carries no location and is treated as an
    // ordinary device name.
    return name.size() > kSocketPrefix.size() &&
           name.substr(0, kSocketPrefix.size()) == kSocketPrefix;
}

std::string deviceAt(std::string_view name, const std::vector<PortInfo>& ports) {
    if (!namesSocket(name)) return std::string(name);
    const std::string_view location = name.substr(kSocketPrefix.size());
    const PortInfo* found = nullptr;
    for (const auto& port : ports) {
        if (port.location != location) continue;
        // Two devices at one socket (a dual-channel adapter): the socket alone does not
        // say which chip is meant.
        if (found != nullptr)
            throw PortError(Failure(FailureKind::socket_has_two_ports,
                                    {std::string(location), found->name, port.name}));
        found = &port;
    }
    if (found == nullptr)
        throw PortError(Failure(FailureKind::no_adapter_at_usb, {std::string(location)}));
    return found->name;
}

std::string deviceAt(std::string_view name) {
    if (!namesSocket(name)) return std::string(name);
    return deviceAt(name, listPortInfos());
}

std::string adapterName(const PortInfo& port) {
    struct Family {
        const char* vid;
        const char* pid;
        const char* name;
    };
    // Ids are compared as text, so a new row needs four lower-case hex digits, the form PortInfo
    // holds. An unlisted pair falls through to the product string.
    static constexpr std::array<Family, 10> kFamilies{{
        {"1a86", "7523", "CH340"},
        {"1a86", "5523", "CH341"},
        {"1a86", "55d4", "CH9102"},
        {"10c4", "ea60", "CP210x"},
        {"0403", "6001", "FT232R"},
        {"0403", "6010", "FT2232"},
        {"0403", "6011", "FT4232"},
        {"0403", "6014", "FT232H"},
        {"0403", "6015", "FT-X"},
        {"067b", "2303", "PL2303"},
    }};
    for (const auto& f : kFamilies)
        if (port.vid == f.vid && port.pid == f.pid) return f.name;
    if (!port.product.empty()) return port.product;
    // a built-in port's description is only its name again
    return port.vid.empty() ? std::string() : port.description;
}

std::string portEntryText(const PortInfo& port) {
    std::string text = port.name;
    const std::string adapter = adapterName(port);
    if (!adapter.empty() && adapter != port.name) text += " · " + adapter;
    if (!port.location.empty()) text += " · USB " + port.location;
    // Both conditions must hold: with advice present, 16 ms is shown and 2 ms is not, since the
    // limit itself still counts as fast.
    if (!port.advice.empty() && port.latencyMs && *port.latencyMs > kFastLatencyMs)
        text += " · latency " + std::to_string(*port.latencyMs) + " ms";
    return text;
}

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, 0 when it is not one.
std::size_t utf8SequenceAt(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    // The smallest code point that needs this many bytes. It exposes overlong forms: c0 80 decodes
    // to 0, below 0x80, and is refused.
    unsigned minimum = 0;
    unsigned code = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        minimum = 0x80;
        code = lead & 0x1fu;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        minimum = 0x800;
        code = lead & 0x0fu;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        minimum = 0x10000;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes would be read.
    if (i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xc0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3fu);
    }
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

}  // namespace

// The limit counts bytes but is tested for a whole sequence, so no character is split: with a
// limit of 4, "abc" followed by a two-byte letter gives "abc". Trimming comes last, so leading
// spaces use up the limit too.
std::string boundedText(std::string_view raw, std::size_t limit) {
    std::string text;
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t length = utf8SequenceAt(raw, i);
        if (length == 0) {
            // Only one byte is skipped, so a valid character right after a damaged one is still
            // found.
            ++i;
            continue;
        }
        const auto c = static_cast<unsigned char>(raw[i]);
        const bool control = length == 1 && (c < 0x20 || c == 0x7f);
        if (!control) {
            if (text.size() + length > limit) break;
            text.append(raw.substr(i, length));
        }
        i += length;
    }
    const auto notSpace = [](char c) { return c != ' '; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    // base() of the reverse iterator lies just past the last non-space. Text of spaces only is
    // already empty here, and the erase does nothing.
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

double latencyCost(unsigned latencyMs) {
    // bench_burn, 512 KiB at 921600: 1.01 at 1 ms, 1.44 at 16 ms. Each 1 KiB block
    // waits for its ACK, which the adapter holds until its timer fires; between the
    // measured points the cost grows with the timer.
    constexpr double kAt1 = 1.01;
    constexpr double kAt16 = 1.44;
    if (latencyMs <= 1) return kAt1;
    // A straight line through both points: 8 ms gives 1.01 + 0.43 * 7 / 15, about 1.21. Above 16
    // ms the same line is extended, so 31 ms gives 1.87.
    return kAt1 + (kAt16 - kAt1) * (static_cast<double>(latencyMs) - 1.0) / 15.0;
}

std::string latencyAdvice(unsigned latencyMs, const std::string& howToLower) {
    char cost[16];
    std::snprintf(cost, sizeof cost, "%.2f", latencyCost(latencyMs));
    return "latency timer " + std::to_string(latencyMs) + " ms: a burn takes about " + cost +
           " times its wire time; " + howToLower;
}

}  // namespace zn417
