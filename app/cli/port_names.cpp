#include "app/cli/port_names.h"

#include <sys/stat.h>

#include <algorithm>

#include "device/failure_reason.h"
#include "device/port_error.h"
#include "device/port_list.h"

namespace zn417::cli {

namespace {

// Two names of one device: the same file, or two device nodes of one device.
// (std::filesystem::equivalent refuses to compare device nodes.)
bool sameDevice(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_ino != 0) return true;
    return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

// The device a name opens now: a socket's, or the name itself. A socket where no
// adapter sits stays as it is; its open says so.
std::vector<std::string> devicesOf(const std::vector<std::string>& names) {
    if (std::none_of(names.begin(), names.end(), [](const auto& n) { return namesSocket(n); }))
        return names;
    std::vector<PortInfo> ports;
    if (!failureReason([&] { ports = listPortInfos(); }).empty()) return names;
    std::vector<std::string> devices;
    for (const auto& name : names) {
        std::string device = name;
        (void)failureReason([&] { device = deviceAt(name, ports); });  // else the name itself
        devices.push_back(device);
    }
    return devices;
}

}  // namespace

std::optional<std::string> repeatedPort(const std::vector<std::string>& names) {
    const std::vector<std::string> devices = devicesOf(names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (names[i] == names[j]) return "port " + names[i] + " is given twice";
            if (devices[i] == devices[j] || sameDevice(devices[i], devices[j]))
                return names[j] + " and " + names[i] + " name the same port";
        }
    }
    return std::nullopt;
}

}  // namespace zn417::cli
