#pragma once
// The rate each socket of the station has held, kept in a small file of the working
// folder (socket_rates.json) that every zn417 process and the window share: read when a
// chip starts, changed under the lock across processes (FileLock on "FILE.lock") and
// written atomically. A file that cannot be read as such is named in a warning and
// taken as empty: the next change writes it anew.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "store/failure.h"

namespace zn417 {

inline constexpr const char* kSocketRatesFile = "socket_rates.json";

// What a socket remembers: the highest rate that held on it, and the chips burned
// cleanly at that rate since.
struct HeldRate {
    unsigned rate = 0;
    int cleanChips = 0;
    bool operator==(const HeldRate&) const = default;
};

using HeldRates = std::map<std::string, HeldRate>;

// The file as read: its sockets, none for a missing file. A damaged one holds none
// either, and `failure` says why (none when it was read or missing).
struct SocketRatesRead {
    HeldRates rates;
    Failure failure;
};
[[nodiscard]] SocketRatesRead readSocketRates(const std::filesystem::path& file);

// What `socket` remembers now (nullopt: nothing), under no lock; a damaged file is
// warned about and remembers nothing.
[[nodiscard]] std::optional<HeldRate> socketRateOf(const std::filesystem::path& file,
                                                   const std::string& socket);

// Changes what `socket` remembers: `change` gets the entry as the file holds it under
// the lock (nullopt: none) and sets what it is to hold (nullopt: forget the socket).
// The other sockets stay as they are. Throws std::system_error naming the file when it
// cannot be locked or written.
void updateSocketRate(const std::filesystem::path& file, const std::string& socket,
                      const std::function<void(std::optional<HeldRate>&)>& change);

}  // namespace zn417
