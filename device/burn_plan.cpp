#include "device/burn_plan.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <fstream>
#include <string_view>
#include <vector>

#include "device/meta_areas.h"
#include "store/decimal_text.h"
#include "store/dltcfg.h"

namespace zn417 {

namespace {

constexpr std::array<std::size_t, 2> kMagicOffsets = {0x2c, 0x6c};

bool readsOne(const DLTCFG& cfg, std::string_view key) {
    auto value = parseDecimal(cfg.ReadCfgByName(key));
    return value && *value == 1;
}

bool readsOtherThanZero(const DLTCFG& cfg, std::string_view key) {
    auto value = parseDecimal(cfg.ReadCfgByName(key));
    return !value || *value != 0;
}

}  // namespace

bool imageHasFirmwareMagic(const std::filesystem::path& image) {
    std::ifstream in(image, std::ios::binary);
    std::array<unsigned char, 0x70> head{};
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    auto got = static_cast<std::size_t>(in.gcount());
    for (std::size_t offset : kMagicOffsets) {
        if (got < offset + 4) continue;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{head[offset + i]} << (8 * i);
        if (value == kFirmwareMagic) return true;
    }
    return false;
}

std::string burnPlanProblem(const DLTCFG& cfg) {
    if (readsOne(cfg, "SetBurnAll")) return "";  // the XIP burn keeps nothing
    std::vector<std::string_view> chosen;
    for (const auto& row : MetaCheckItem) {
        if (readsOne(cfg, row.key)) chosen.push_back(row.area);
    }
    const bool keeps = readsOtherThanZero(cfg, "SetBurnRf") ||
                       readsOtherThanZero(cfg, "SetBurnMac") ||
                       readsOtherThanZero(cfg, "SetBurnRaw");
    if (!keeps) {
        if (chosen.empty()) return "";
        return fmt::format(
            "kept areas {} are kept only together with rf, mac or user_raw; nothing would be kept",
            fmt::join(chosen, ", "));
    }
    const std::string image = cfg.ReadCfgByName("SetFWPath");
    if (!imageHasFirmwareMagic(image)) {
        return fmt::format(
            "image \"{}\" carries no firmware magic (0xEDD1E164 at offset 0x2c or 0x6c): the kept "
            "areas could not be written back after the erase",
            image);
    }
    return "";
}

}  // namespace zn417
