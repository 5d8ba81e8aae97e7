// What a port's system says of it (sysfs attributes, SetupAPI's properties) is outside
// input: whatever the texts hold, the port list stays bounded, valid UTF-8, and never
// crashes. The input is split at NUL bytes into the properties.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "device/port_list.h"
#include "device/windows_port_properties.h"

namespace {

// Valid UTF-8 without control characters, as the list promises.
bool validUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80         ? 1
                             : (lead >> 5) == 6  ? 2
                             : (lead >> 4) == 14 ? 3
                             : (lead >> 3) == 30 ? 4
                                                 : 0;
        if (length == 0 || i + length > text.size()) return false;
        if (length == 1 && (lead < 0x20 || lead == 0x7f)) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        const auto to = raw.find('\0', from);
        parts.push_back(raw.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (to == std::string::npos) break;
        from = to + 1;
    }
    parts.resize(8);
    const std::string bounded = zn417::boundedText(raw, 64);
    if (bounded.size() > 64 || !validUtf8(bounded)) std::abort();

    zn417::WindowsPortProperties p;
    p.portName = parts[0];
    p.instanceId = parts[1];
    p.hardwareIds = {parts[2], parts[3]};
    p.friendlyName = parts[4];
    p.manufacturer = parts[5];
    p.locationInformation = parts[6];
    p.locationPaths = {parts[7]};
    p.latencyTimer = size > 0 ? data[0] : 0;
    const zn417::PortInfo info = zn417::portInfoOf(p);
    for (const std::string* field : {&info.name, &info.vid, &info.pid, &info.serial,
                                     &info.description, &info.location, &info.advice})
        if (field->size() > 2048 || !validUtf8(*field)) std::abort();
    if (!info.vid.empty() && info.vid.size() != 4) std::abort();
    (void)zn417::portEntryText(info);
    try {
        (void)zn417::deviceAt("usb:" + parts[6], {info});
    } catch (const std::exception&) {  // no adapter there: said, not crashed
    }
    return 0;
}
