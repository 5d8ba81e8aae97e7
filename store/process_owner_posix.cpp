#include "store/process_owner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace zn417 {

namespace {

// The boot this system runs (Linux), so that a process of an earlier boot with the
// same id and start tick is not taken for a live one.
std::string bootId() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(file, id);
    return id.empty() ? "-" : id;
}

// The process's start time in clock ticks since boot (field 22 of /proc/PID/stat);
// "" where the system does not say (then only the id is compared).
std::string startTick(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return "";
    // The command name (field 2) is in parentheses and may hold spaces.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) return field;
    }
    return "";
}

std::string ownerOf(long pid) {
    return std::to_string(pid) + " " + startTick(pid) + "@" + bootId();
}

}  // namespace

std::string thisProcessOwner() {
    return ownerOf(static_cast<long>(::getpid()));
}

bool ownerGone(std::string_view owner) {
    const auto space = owner.find(' ');
    if (space == std::string_view::npos) return true;
    long pid = 0;
    const auto [end, error] = std::from_chars(owner.data(), owner.data() + space, pid);
    if (error != std::errc() || end != owner.data() + space || pid <= 0) return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    return ownerOf(pid) != owner;
}

}  // namespace zn417
