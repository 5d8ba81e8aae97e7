/*
 * Asks the operating system for the machine's name and turns a failed call into an empty string.
 */
#include "store/host_name.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <array>

namespace zn417 {

std::string stationHostName() {
#ifdef _WIN32
    std::array<char, MAX_COMPUTERNAME_LENGTH + 1> name{};
    DWORD size = static_cast<DWORD>(name.size());
    if (GetComputerNameA(name.data(), &size) == 0) return {};
    // On success size has become the length without the terminating zero.
    return std::string(name.data(), size);
#else
    std::array<char, 256> name{};
    // The last byte is held back and stays zero, so a truncated name is still terminated.
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return std::string(name.data());
#endif
}

}  // namespace zn417
