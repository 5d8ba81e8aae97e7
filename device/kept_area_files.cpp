#include "device/kept_area_files.h"
#include "store/local_time.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>
#include <stdexcept>

#include "device/meta_areas.h"
#include "device/uart_imp.h"
#include "store/atomic_file.h"
#include "store/file_bytes.h"
#include "store/utf8_path.h"

namespace zn417 {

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
    for (char c : port) {
        chip += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '-';
    }
    return chip;
}

std::string keptAreaTimeNow() {
    return localTimeText("%Y%m%d-%H%M%S");
}

std::string keptAreaFileName(std::string_view area, std::string_view chip, std::string_view time) {
    return fmt::format("{}_{}_{}.bin", area, chip, time);
}

std::optional<std::string> areaOfKeptAreaFile(const std::filesystem::path& file) {
    const std::string name = pathText(file.filename());
    // The longest match wins: no area name is a prefix of another today, but
    // "user_raw" shows that names may hold the separator.
    std::optional<std::string> area;
    for (const auto& row : MetaCheckItem) {
        const std::string prefix = std::string(row.area) + "_";
        if (name.starts_with(prefix) && (!area || row.area.size() > area->size())) {
            area = std::string(row.area);
        }
    }
    return area;
}

std::vector<std::filesystem::path> saveKeptAreas(const std::filesystem::path& folder,
                                                 std::string_view chip,
                                                 const std::vector<MetaItem>& areas) {
    const std::string time = keptAreaTimeNow();
    std::vector<std::filesystem::path> written;
    try {
        for (const auto& item : areas) {
            if (item.data.empty()) continue;  // an empty area has nothing to lose
            const auto file = folder / utf8Path(keptAreaFileName(item.area, chip, time));
            writeFileAtomically(file, item.data);
            written.push_back(file);
        }
    } catch (const std::exception& e) {
        std::error_code ignored;
        for (const auto& file : written) std::filesystem::remove(file, ignored);
        throw std::runtime_error(e.what());
    }
    return written;
}

std::vector<MetaItem> loadKeptAreas(const std::vector<std::filesystem::path>& files) {
    std::vector<MetaItem> loaded;
    for (const auto& file : files) {
        const std::string name = pathText(file);
        auto area = areaOfKeptAreaFile(file);
        if (!area) {
            throw std::runtime_error(
                fmt::format("\"{}\" names no kept area: a file name starts with the area and \"_\" "
                            "(rf_AABBCCDDEEFF_20261215-153000.bin)",
                            name));
        }
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        if (ec || !std::filesystem::is_regular_file(file, ec)) {
            throw std::runtime_error(fmt::format("cannot read \"{}\"", name));
        }
        if (size == 0 || size > kMaxFlashSize) {
            throw std::runtime_error(fmt::format("\"{}\" holds {} bytes: an area holds 1 to {}",
                                                 name, size, kMaxFlashSize));
        }
        for (const auto& item : loaded) {
            if (item.area == *area) {
                throw std::runtime_error(fmt::format("two files for area {}", *area));
            }
        }
        const std::string bytes = readFileBytes(file);
        loaded.push_back(
            MetaItem{*area, std::to_string(bytes.size()), Bytes(bytes.begin(), bytes.end())});
    }
    // The order of the burn's write-back: the table's.
    std::vector<MetaItem> ordered;
    for (const auto& row : MetaCheckItem) {
        for (auto& item : loaded) {
            if (item.area == row.area) ordered.push_back(std::move(item));
        }
    }
    return ordered;
}

std::string keptAreaFileList(const std::vector<std::filesystem::path>& files) {
    std::string list;
    for (const auto& file : files) {
        if (!list.empty()) list += ", ";
        list += pathText(file);
    }
    return list;
}

}  // namespace zn417
