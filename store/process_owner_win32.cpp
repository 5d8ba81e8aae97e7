#include "store/process_owner.h"

#include <windows.h>

#include <charconv>

namespace zn417 {

namespace {

// The process's creation time (100 ns since 1601), "" when it cannot be asked.
std::string creationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetProcessTimes(process, &created, &exited, &kernel, &user) == 0) return "";
    const unsigned long long ticks =
        (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return std::to_string(ticks);
}

}  // namespace

std::string thisProcessOwner() {
    return std::to_string(GetCurrentProcessId()) + " " + creationTime(GetCurrentProcess());
}

bool ownerGone(std::string_view owner) {
    const auto space = owner.find(' ');
    if (space == std::string_view::npos) return true;
    unsigned long pid = 0;
    const auto [end, error] = std::from_chars(owner.data(), owner.data() + space, pid);
    if (error != std::errc() || end != owner.data() + space || pid == 0) return true;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
    const std::string created = creationTime(process);
    CloseHandle(process);
    return !running || std::to_string(pid) + " " + created != owner;
}

}  // namespace zn417
