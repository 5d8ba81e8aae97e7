#pragma once
// Reading and writing one sysfs attribute. What the kernel (or a device pretending
// to be one) puts there is outside input: a read takes at most a few hundred bytes.
#include <optional>
#include <string>

namespace zn417 {

// The attribute's text without its line end, nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> readSysfsAttribute(const std::string& path);
// An attribute read as a small decimal number (at most 1000000).
[[nodiscard]] std::optional<unsigned> readSysfsNumber(const std::string& path);
// Writes `text`; false when the system does not let us.
[[nodiscard]] bool writeSysfsAttribute(const std::string& path, const std::string& text);

// "/sys/class/tty/ttyUSB0" for "/dev/ttyUSB0".
[[nodiscard]] std::string sysfsTtyDir(const std::string& deviceName);

}  // namespace zn417
