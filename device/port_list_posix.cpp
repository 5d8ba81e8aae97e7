// The port list on Linux: libserialport names the ports and reads their USB
// descriptors; the socket (the USB port chain, "1-2.3") and an FTDI adapter's
// latency timer come from sysfs, where libserialport leaves off.
#include <libserialport.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "device/port_error.h"
#include "device/port_list.h"
#include "device/sysfs_attribute.h"

namespace zn417 {

namespace {

// The tty's USB device lies a few levels above its "device" link (the usb-serial
// port, then the interface); a USB device has "busnum" and "devpath", which make its
// kernel name "BUS-PORT.PORT...". A tty of another bus has no such parent.
constexpr int kUsbDeviceDepth = 4;

std::string usbDeviceDir(const std::string& ttyDir) {
    std::string dir = ttyDir + "/device";
    for (int level = 0; level < kUsbDeviceDepth; ++level, dir += "/..") {
        if (::access((dir + "/busnum").c_str(), R_OK) == 0 &&
            ::access((dir + "/devpath").c_str(), R_OK) == 0)
            return dir;
    }
    return {};
}

bool isLocationText(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

std::string usbLocation(const std::string& usbDir) {
    const auto bus = readSysfsNumber(usbDir + "/busnum");
    const auto path = readSysfsAttribute(usbDir + "/devpath");
    if (!bus || !path || !isLocationText(*path) || *path == "0") return {};
    return std::to_string(*bus) + "-" + *path;
}

std::string text(const char* raw) {
    return raw == nullptr ? std::string() : boundedText(raw);
}

std::string hex4(int value) {
    char out[8];
    std::snprintf(out, sizeof out, "%04x", static_cast<unsigned>(value) & 0xffffu);
    return out;
}

// The FTDI driver's latency timer: lowered at open where the system lets us
// (lowerLatencyTimer), named with its cost where it does not.
void addLatency(PortInfo& info, const std::string& ttyDir) {
    if (info.vid != "0403") return;
    const std::string timer = ttyDir + "/device/latency_timer";
    info.latencyMs = readSysfsNumber(timer);
    if (!info.latencyMs || *info.latencyMs <= kFastLatencyMs) return;
    const std::string base = ttyDir.substr(ttyDir.rfind('/') + 1);
    const std::string file = "/sys/bus/usb-serial/devices/" + base + "/latency_timer";
    const bool lowered = ::access(timer.c_str(), W_OK) == 0;
    info.advice = latencyAdvice(
        *info.latencyMs,
        lowered ? std::string("the tool sets it to 1 ms when it opens the port")
                : "as root: echo 1 > " + file + " (or a udev rule: ATTR{latency_timer}=\"1\")");
}

PortInfo portInfoOf(sp_port* port) {
    PortInfo info;
    info.name = text(sp_get_port_name(port));
    info.description = text(sp_get_port_description(port));
    const std::string ttyDir = sysfsTtyDir(info.name);
    if (sp_get_port_transport(port) == SP_TRANSPORT_USB) {
        int vid = 0;
        int pid = 0;
        if (sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
            info.vid = hex4(vid);
            info.pid = hex4(pid);
        }
        info.manufacturer = text(sp_get_port_usb_manufacturer(port));
        info.product = text(sp_get_port_usb_product(port));
        info.serial = text(sp_get_port_usb_serial(port));
    }
    if (const std::string usbDir = usbDeviceDir(ttyDir); !usbDir.empty())
        info.location = usbLocation(usbDir);
    addLatency(info, ttyDir);
    return info;
}

}  // namespace

std::vector<PortInfo> listPortInfos() {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) throw PortError(Failure(FailureKind::ports_not_listed));
    std::vector<PortInfo> infos;
    for (sp_port** p = ports; p != nullptr && *p != nullptr; ++p) {
        PortInfo info = portInfoOf(*p);
        if (!info.name.empty()) infos.push_back(std::move(info));
    }
    sp_free_port_list(ports);
    std::sort(infos.begin(), infos.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    return infos;
}

}  // namespace zn417
