/*
 * Reads and rewrites the small JSON file that maps a socket's name to its held rate and clean chip
 * count. readSocketRates turns the file into a map or a Failure, and the two other functions build
 * on it, printing that Failure as a warning and going on with an empty map. Reading takes no lock;
 * updateSocketRate locks, reads again, lets the caller change one entry and replaces the whole
 * file.
 */
#include "store/socket_rates.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "store/atomic_file.h"
#include "store/console.h"
#include "store/file_bytes.h"
#include "store/file_lock.h"

namespace zn417 {

namespace {

// Eight sockets take a few hundred bytes; a file far larger is not ours.
constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;
constexpr unsigned kHighestRate = 3'000'000;

SocketRatesRead damaged(const std::filesystem::path& file, Failure::Value why) {
    return {{}, Failure(FailureKind::socket_rates_damaged, {file.string(), std::move(why)})};
}

}  // namespace

SocketRatesRead readSocketRates(const std::filesystem::path& file) {
    std::error_code ec;
    // A missing file is the normal first start and gives no failure. Other errors of the status
    // call fall through to the read below, which reports them.
    if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found)
        return {};
    if (const auto size = std::filesystem::file_size(file, ec); !ec && size > kMaxFileBytes)
        return damaged(file, std::to_string(size) + " bytes");
    std::string bytes;
    try {
        bytes = readFileBytes(file);
    } catch (const std::system_error& e) {
        return damaged(file, e.what());
    }
    // Parsing without exceptions marks bad text as discarded. The key must be known to exist
    // before doc["sockets"], since operator[] on a const object may not be given a missing key.
    const auto doc = nlohmann::json::parse(bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("sockets") ||
        !doc["sockets"].is_object())
        return damaged(file, Failure(FailureKind::socket_rates_no_sockets));
    SocketRatesRead read;
    for (const auto& [socket, entry] : doc["sockets"].items()) {
        const auto rate = entry.is_object() ? entry.find("rate") : entry.end();
        const auto clean = entry.is_object() ? entry.find("clean_chips") : entry.end();
        // Both numbers are compared as 64-bit values before they are narrowed: 4294967297 would
        // otherwise become a rate of 1. One unusable entry rejects the whole file, its good
        // sockets included.
        if (rate == entry.end() || clean == entry.end() || !rate->is_number_unsigned() ||
            !clean->is_number_unsigned() || rate->get<std::uint64_t>() == 0 ||
            rate->get<std::uint64_t>() > kHighestRate || clean->get<std::uint64_t>() > 1'000'000)
            return damaged(file, Failure(FailureKind::socket_rates_unusable_socket, {socket}));
        read.rates[socket] = HeldRate{rate->get<unsigned>(), clean->get<int>()};
    }
    return read;
}

std::optional<HeldRate> socketRateOf(const std::filesystem::path& file, const std::string& socket) {
    const SocketRatesRead read = readSocketRates(file);
    if (read.failure.failed()) consoleWarning(read.failure.english());
    const auto it = read.rates.find(socket);
    if (it == read.rates.end()) return std::nullopt;
    return it->second;
}

void updateSocketRate(const std::filesystem::path& file, const std::string& socket,
                      const std::function<void(std::optional<HeldRate>&)>& change) {
    // Held until the function returns, so the read, the change and the write are one step and two
    // processes changing different sockets do not undo each other.
    const FileLock lock(lockFileFor(file));
    auto [rates, damage] = readSocketRates(file);
    if (damage.failed()) consoleWarning(damage.english());
    std::optional<HeldRate> entry;
    if (const auto it = rates.find(socket); it != rates.end()) entry = it->second;
    const std::optional<HeldRate> before = entry;
    change(entry);
    // An unchanged entry saves the write, but a damaged file is replaced even then, with at most
    // this socket in it.
    if (entry == before && !damage.failed()) return;
    if (entry) {
        rates[socket] = *entry;
    } else {
        rates.erase(socket);
    }
    nlohmann::json sockets = nlohmann::json::object();
    for (const auto& [name, held] : rates)
        sockets[name] = {{"rate", held.rate}, {"clean_chips", held.cleanChips}};
    const nlohmann::json doc = {{"sockets", sockets}};
    // Without the replace handler, dump() throws on a socket name that is not valid UTF-8.
    writeFileAtomically(file,
                        doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace zn417
