/*
 * Turns the raw texts Windows holds for one COM port into the port list's PortInfo. The ids are
 * looked for in the hardware ids first and in the instance id second, while the serial is cut out
 * of the instance id by its separators. Display texts go through boundedText before they are
 * stored.
 */
#include "device/windows_port_properties.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace zn417 {

namespace {

char lower(char c) {
    // tolower is undefined for negative values other than EOF, so a char above 0x7F must become
    // unsigned first.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The 4 hex digits after `key` ("VID_"), lower-cased; "" where there are none.
std::string idAfter(std::string_view text, std::string_view key) {
    // The bound leaves room for the key and four digits, so text[at + k] stays inside; with "VID_"
    // a text under 8 characters skips the loop.
    for (std::size_t at = 0; at + key.size() + 4 <= text.size(); ++at) {
        bool match = true;
        for (std::size_t k = 0; k < key.size() && match; ++k)
            match = lower(text[at + k]) == lower(key[k]);
        if (!match) continue;
        const std::string_view digits = text.substr(at + key.size(), 4);
        // A key without four hex digits behind it is passed over and the search goes on.
        if (!std::all_of(digits.begin(), digits.end(), isHex)) continue;
        std::string id(digits);
        std::transform(id.begin(), id.end(), id.begin(), lower);
        return id;
    }
    return {};
}

// Adjacent separators give empty parts, so field positions hold. The parts are views into the
// caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t to = text.find(separator, from);
        parts.push_back(text.substr(from, to == std::string_view::npos ? text.npos : to - from));
        if (to == std::string_view::npos) return parts;
        from = to + 1;
    }
}

// The adapter's own serial number from the instance id: "USB\VID_..&PID_..\SERIAL", or
// the third "+" field of "FTDIBUS\VID_..+PID_..+SERIAL\0000". Where the device has no
// serial, Windows makes up an instance part with "&" in it: that is no serial.
std::string serialOf(std::string_view instanceId) {
    const auto parts = split(instanceId, '\\');
    if (parts.size() < 3) return {};
    std::string_view serial;
    // In "FTDIBUS\VID_0403+PID_6001+AB12\0000" the middle part splits into three and gives "AB12";
    // the last part, "0000", is not the serial.
    const auto plus = split(parts[1], '+');
    if (plus.size() >= 3)
        serial = plus[2];
    else
        serial = parts[2];
    if (serial.find('&') != std::string_view::npos) return {};
    return boundedText(serial, 64);
}

// "USB-SERIAL CH340 (COM7)" without its " (COM7)".
std::string withoutPortName(std::string text, const std::string& portName) {
    const std::string suffix = " (" + portName + ")";
    // The strict size comparison keeps a text that is nothing but the suffix, so the result never
    // becomes empty by cutting.
    if (!portName.empty() && text.size() > suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        text.resize(text.size() - suffix.size());
    return text;
}

}  // namespace

std::string latencyTimerKey(const std::string& instanceId) {
    return "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\" + instanceId + "\\Device Parameters";
}

PortInfo portInfoOf(const WindowsPortProperties& p) {
    PortInfo info;
    info.name = boundedText(p.portName, 32);
    for (const auto& id : p.hardwareIds) {
        if (info.vid.empty()) info.vid = idAfter(id, "VID_");
        if (info.pid.empty()) info.pid = idAfter(id, "PID_");
    }
    if (info.vid.empty()) info.vid = idAfter(p.instanceId, "VID_");
    if (info.pid.empty()) info.pid = idAfter(p.instanceId, "PID_");
    // Without both ids, the last instance part of a port that is not USB could pass for a serial.
    if (!info.vid.empty() && !info.pid.empty()) info.serial = serialOf(p.instanceId);
    info.manufacturer = boundedText(p.manufacturer);
    // Needs info.name, set above, to recognise the suffix.
    info.description = withoutPortName(boundedText(p.friendlyName), info.name);
    if (info.description.empty()) info.description = boundedText(p.description);
    info.product = boundedText(p.description);
    for (const auto& path : p.locationPaths) {
        info.location = boundedText(path, 256);
        if (!info.location.empty()) break;
    }
    if (info.location.empty()) info.location = boundedText(p.locationInformation, 256);
    // A value above 255 is ignored: latencyMs stays unset and no advice is given.
    if (info.vid == "0403" && p.latencyTimer && *p.latencyTimer <= 255) {
        info.latencyMs = p.latencyTimer;
        if (*p.latencyTimer > kFastLatencyMs) {
            info.advice = latencyAdvice(
                *p.latencyTimer, "as administrator set LatencyTimer (REG_DWORD) to 1 under " +
                                     latencyTimerKey(boundedText(p.instanceId, 256)) +
                                     " (Device Manager: Port Settings, Advanced, Latency "
                                     "Timer), then plug the adapter in again");
        }
    }
    return info;
}

}  // namespace zn417
