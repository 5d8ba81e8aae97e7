/*
 * Reads and writes go by path, each opening the attribute, making one system call on it and
 * closing it, so no descriptor outlives a call; the number reader adds a strict parse to the text
 * reader.
 */
#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "device/port_list.h"
#include "device/sysfs_attribute.h"

namespace zn417 {

namespace {

constexpr std::size_t kAttributeLimit = 256;

}  // namespace

std::optional<std::string> readSysfsAttribute(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char buffer[kAttributeLimit];
    // Text beyond the buffer is cut, and a read of 0 bytes goes on as empty text, not as a
    // failure.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n < 0) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return boundedText(text, kAttributeLimit);
}

std::optional<unsigned> readSysfsNumber(const std::string& path) {
    const auto text = readSysfsAttribute(path);
    if (!text || text->empty()) return std::nullopt;
    unsigned value = 0;
    const char* end = text->data() + text->size();
    auto [rest, ec] = std::from_chars(text->data(), end, value);
    // The digits must fill the text: "500" gives 500, "12a" leaves "a" over, and "-1" or " 5" does
    // not parse.
    if (ec != std::errc() || rest != end || value > 1000000) return std::nullopt;
    return value;
}

bool writeSysfsAttribute(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    // A partial write counts as a failure too.
    return n == static_cast<ssize_t>(text.size());
}

std::string sysfsTtyDir(const std::string& deviceName) {
    const auto slash = deviceName.rfind('/');
    // A name without a slash is taken whole.
    return "/sys/class/tty/" + deviceName.substr(slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace zn417
