#include "device/kept_area_files.h"
#include "store/local_time.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <mutex>
#include <random>
#include <stdexcept>

#include "device/kept_areas.h"
#include "device/port_error.h"
#include "device/uart_imp.h"
#include "store/atomic_file.h"
#include "store/decimal_text.h"
#include "store/file_bytes.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {

constexpr std::string_view kSuffix = ".bin";
constexpr std::size_t kMacDigits = 12;

// Empty parts are kept and even an empty text gives one part, so the caller may read parts[0]
// unchecked: "a__b" gives "a", "" and "b".
std::vector<std::string> splitAt(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// True for an empty text, so a caller that needs digits has to check the length too. The cast
// matters because isxdigit is undefined for negative char values.
bool isHexDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A part no earlier run of this process or of another has: the process's own
// random draw and a counter.
std::string uniqueRunPart() {
    // Drawn once per process, while the counter moves on with each call: a draw of 0x1a2b gives
    // "00001a2b0", then "00001a2b1". The counter is atomic so that burns on several threads get
    // different values.
    static const std::uint32_t draw = std::random_device{}();
    static std::atomic<unsigned> counter{0};
    return fmt::format("{:08x}{:x}", draw, counter++);
}

// Guards the list below. Held paths are compared as they are spelled, so the same file reached
// through another spelling of its folder does not match.
std::mutex heldLock;
std::vector<std::filesystem::path> held;

}  // namespace

// Drops the colons and raises the case without checking the digits; keptAreaChipNamesOneChip does
// that. One spelling per chip lets file names and chips be compared as plain text.
std::string keptAreaChipOfMac(std::string_view mac) {
    std::string chip;
    for (char c : mac) {
        if (c != ':') chip += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return chip;
}

std::string keptAreaChipOfPort(std::string_view port) {
    // Only the last part of a device path, and only characters any file system takes.
    if (auto slash = port.find_last_of("/\\"); slash != std::string_view::npos) {
        port.remove_prefix(slash + 1);
    }
    std::string chip = "port-";
    // An underscore becomes "-" as well, which keeps the port from adding a separator to the file
    // name: "/dev/tty_A" gives "port-tty-A".
    for (char c : port) {
        chip += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '-';
    }
    return chip;
}

std::string keptAreaTimeNow() {
    return localTimeText("%Y%m%d-%H%M%S");
}

// The length is tested along with the digits because isHexDigits accepts an empty text. The last
// two tests each need one character that differs, so "000000000000" and "FFFFFFFFFFFF" fail.
bool keptAreaChipNamesOneChip(std::string_view chip) {
    return chip.size() == kMacDigits && isHexDigits(chip) &&
           chip.find_first_not_of('0') != std::string_view::npos &&
           chip.find_first_not_of("Ff") != std::string_view::npos;
}

std::string keptAreaFileName(const KeptAreaFileName& name) {
    // Without a port or a size the earlier form is written and the other of the two is dropped,
    // since the parser tells the forms apart by their number of parts.
    if (name.port.empty() || !name.size) {
        return fmt::format("{}_{}_{}{}", name.area, name.chip, name.run, kSuffix);
    }
    return fmt::format("{}_{}_{}_{}_{}{}", name.area, name.chip, name.port, name.run, *name.size,
                       kSuffix);
}

std::optional<KeptAreaFileName> parseKeptAreaFileName(const std::filesystem::path& file) {
    const std::string name = pathText(file.filename());
    // The longest match wins: "user_raw" shows that area names may hold the separator.
    std::optional<std::string> area;
    for (const auto& row : MetaCheckItem) {
        const std::string prefix = std::string(row.area) + "_";
        if (name.starts_with(prefix) && (!area || row.area.size() > area->size())) {
            area = std::string(row.area);
        }
    }
    if (!area || !name.ends_with(kSuffix)) return std::nullopt;
    std::string_view rest(name);
    // The prefix ends in "_" and the suffix holds none, so the two cannot overlap. "rf_.bin"
    // leaves an empty rest, which splits into one part and is refused below.
    rest.remove_prefix(area->size() + 1);
    rest.remove_suffix(kSuffix.size());
    const auto parts = splitAt(rest, '_');
    KeptAreaFileName parsed;
    parsed.area = *area;
    parsed.chip = parts[0];
    // Two parts are the earlier form (chip, run), four the present one (chip, port, run, size);
    // any other number is refused. "AABBCCDDEEFF_ttyUSB0_20261215-153000-1a2b_512" splits into
    // four, with 512 as the size.
    if (parts.size() == 2) {
        parsed.run = parts[1];
        return parsed;
    }
    if (parts.size() != 4) return std::nullopt;
    const auto size = parseDecimal(parts[3]);
    // A negative number has to go before the cast, which would turn it into a huge size.
    if (!size || *size < 0) return std::nullopt;
    parsed.port = parts[1];
    parsed.run = parts[2];
    parsed.size = static_cast<std::size_t>(*size);
    return parsed;
}

std::optional<std::string> areaOfKeptAreaFile(const std::filesystem::path& file) {
    auto parsed = parseKeptAreaFileName(file);
    if (!parsed) return std::nullopt;
    return parsed->area;
}

std::vector<std::filesystem::path> saveKeptAreas(const std::filesystem::path& folder,
                                                 std::string_view chip, std::string_view port,
                                                 const std::vector<KeptArea>& areas) {
    std::string portPart = keptAreaChipOfPort(port).substr(std::string_view("port-").size());
    std::string run;
    // Never over an earlier file: a run part that no file in the folder has yet.
    auto taken = [&] {
        for (const auto& item : areas) {
            KeptAreaFileName name{item.area, std::string(chip), portPart, run, item.data.size()};
            if (std::filesystem::exists(folder / utf8Path(keptAreaFileName(name)))) return true;
        }
        return false;
    };
    do {
        run = keptAreaTimeNow() + "-" + uniqueRunPart();
    } while (taken());
    std::vector<std::filesystem::path> written;
    try {
        for (const auto& item : areas) {
            if (item.data.empty()) continue;  // an empty area has nothing to lose
            KeptAreaFileName name{item.area, std::string(chip), portPart, run, item.data.size()};
            const auto file = folder / utf8Path(keptAreaFileName(name));
            // Held before it exists: another port's burn of a chip with the same
            // WIFI_MAC1 never takes it for an earlier run's file.
            holdKeptAreaFiles({file});
            written.push_back(file);
            writeFileAtomically(file, item.data);
        }
    } catch (const std::exception&) {
        std::error_code ignored;
        for (const auto& file : written) std::filesystem::remove(file, ignored);
        releaseKeptAreaFiles(written);
        throw;
    }
    return written;
}

namespace {

KeptArea loadKeptAreaFile(const std::filesystem::path& file) {
    const std::string name = pathText(file);
    auto parsed = parseKeptAreaFileName(file);
    if (!parsed) throw FlowError(Failure(FailureKind::file_names_no_area, {name}));
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || !std::filesystem::is_regular_file(file, ec))
        throw FlowError(Failure(FailureKind::area_file_unreadable, {name}));
    if (size == 0 || size > kMaxFlashSize) {
        throw FlowError(Failure(FailureKind::area_file_size_wrong,
                                {name, std::to_string(size), std::to_string(kMaxFlashSize)}));
    }
    const std::string bytes = readFileBytes(file);
    // A file cut short (a copy that ended early) would leave the rest of the area erased.
    if (parsed->size && bytes.size() != *parsed->size) {
        throw FlowError(Failure(
            FailureKind::area_file_damaged,
            {name, std::to_string(bytes.size()), std::to_string(*parsed->size), parsed->area}));
    }
    return KeptArea{parsed->area, std::to_string(bytes.size()), Bytes(bytes.begin(), bytes.end())};
}

}  // namespace

std::vector<KeptArea> loadKeptAreas(const std::vector<std::filesystem::path>& files) {
    std::vector<KeptArea> loaded;
    for (const auto& file : files) {
        KeptArea item = loadKeptAreaFile(file);
        for (const auto& other : loaded) {
            if (other.area == item.area) {
                throw FlowError(Failure(FailureKind::two_files_for_area, {item.area}));
            }
        }
        loaded.push_back(std::move(item));
    }
    // The order of the burn's write-back: the table's.
    std::vector<KeptArea> ordered;
    for (const auto& row : MetaCheckItem) {
        for (auto& item : loaded) {
            if (item.area == row.area) ordered.push_back(std::move(item));
        }
    }
    return ordered;
}

std::vector<std::filesystem::path> earlierKeptAreaFilesOfChip(const std::filesystem::path& folder,
                                                              std::string_view chip) {
    std::vector<std::pair<std::string, std::filesystem::path>> found;
    std::error_code ec;
    // An empty path cannot be listed, so "." stands in for it. A folder that cannot be opened
    // gives no entries, and the result is empty.
    const auto where = folder.empty() ? std::filesystem::path(".") : folder;
    for (const auto& entry : std::filesystem::directory_iterator(where, ec)) {
        auto parsed = parseKeptAreaFileName(entry.path());
        if (!parsed || parsed->chip != chip || !entry.is_regular_file(ec)) continue;
        // Rebuilt from the folder as given, the way saveKeptAreas builds it, or the comparison
        // with the held paths would miss: with an empty folder the listing says "./x.bin" where
        // the held path is "x.bin".
        found.emplace_back(parsed->run, folder / entry.path().filename());
    }
    // Asked after the folder was listed: a run under way holds its files before it
    // writes them, so none of them passes for an earlier run's.
    const auto underWay = heldKeptAreaFiles();
    std::erase_if(found, [&underWay](const auto& runAndFile) {
        return std::find(underWay.begin(), underWay.end(), runAndFile.second) != underWay.end();
    });
    // The run part begins with year, month, day and time in fixed width, so text order is time
    // order; equal runs are ordered by path.
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> files;
    for (auto& [run, file] : found) files.push_back(std::move(file));
    return files;
}

void holdKeptAreaFiles(const std::vector<std::filesystem::path>& files) {
    std::lock_guard guard(heldLock);
    held.insert(held.end(), files.begin(), files.end());
}

// Paths that are not held are passed over, so releasing the same files twice does no harm. Each
// entry equal to a given path goes, even if it was held more than once.
void releaseKeptAreaFiles(const std::vector<std::filesystem::path>& files) {
    std::lock_guard guard(heldLock);
    std::erase_if(held, [&](const std::filesystem::path& file) {
        return std::find(files.begin(), files.end(), file) != files.end();
    });
}

// Hands out a copy taken under the lock, so the caller can search it while other burns hold or
// release files.
std::vector<std::filesystem::path> heldKeptAreaFiles() {
    std::lock_guard guard(heldLock);
    return held;
}

std::string keptAreaFileList(const std::vector<std::filesystem::path>& files) {
    std::string list;
    for (const auto& file : files) {
        if (!list.empty()) list += ", ";
        list += pathText(file);
    }
    return list;
}

// Quotes go only around a text with a blank, a tab or a quote character: port COM3 with "a.bin"
// and "b c.bin" gives zn417 restore --port COM3 --from a.bin "b c.bin".
std::string keptAreaRestoreCommand(std::string_view port,
                                   const std::vector<std::filesystem::path>& files) {
    // Appended piece by piece: GCC 12 at -O3 takes `"x" + text` for an overlapping copy.
    auto appendQuoted = [](std::string& to, const std::string& text) {
        const bool quote = text.find_first_of(" \t\"'") != std::string::npos;
        if (quote) to += '"';
        to += text;
        if (quote) to += '"';
    };
    std::string command = "zn417 restore --port ";
    appendQuoted(command, std::string(port));
    command += " --from";
    for (const auto& file : files) {
        command += ' ';
        appendQuoted(command, pathText(file));
    }
    return command;
}

}  // namespace zn417
