#include "device/burn_plan.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "device/baud_rates.h"
#include "device/failure_reason.h"
#include "device/kept_areas.h"
#include "store/decimal_text.h"
#include "store/dltcfg.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {

constexpr std::array<std::size_t, 2> kMagicOffsets = {0x2c, 0x6c};
// Areas that hold per-device data; the others are kept only together with one of them.
constexpr std::array<std::string_view, 3> kDeviceAreas = {"rf", "mac", "user_raw"};

bool flagOf(const DLTCFG& cfg, std::string_view key) {
    const std::string text = cfg.ReadCfgByName(key);
    auto value = parseDecimal(text);
    if (!value || (*value != 0 && *value != 1)) {
        throw std::invalid_argument(
            fmt::format("setting {} must be 0 or 1, not \"{}\"", key, text));
    }
    return *value == 1;
}

}  // namespace

bool BurnPlan::keepsAreas() const {
    if (xip) return false;
    return std::any_of(keptAreas.begin(), keptAreas.end(), [](const std::string& area) {
        return std::find(kDeviceAreas.begin(), kDeviceAreas.end(), area) != kDeviceAreas.end();
    });
}

BurnPlan burnPlanOf(const DLTCFG& cfg, bool verify) {
    BurnPlan plan;
    plan.image = cfg.ReadCfgByName("SetFWPath");
    plan.xip = flagOf(cfg, "SetBurnAll");
    for (const auto& row : MetaCheckItem) {
        if (flagOf(cfg, row.key)) plan.keptAreas.emplace_back(row.area);
    }
    try {
        plan.baudrate = parseBaudrate(cfg.ReadCfgByName("SetBaudrate"));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string("setting SetBaudrate: ") + e.what());
    }
    plan.verify = verify;
    // Read when present, never written into a fresh download_cfg.ini: off by default.
    if (!cfg.ReadCfgByName("SetRateFallback").empty())
        plan.rateFallback = flagOf(cfg, "SetRateFallback");
    return plan;
}

bool imageHasFirmwareMagic(const std::filesystem::path& image) {
    std::ifstream in(image, std::ios::binary);
    std::array<unsigned char, 0x70> head{};
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    auto got = static_cast<std::size_t>(in.gcount());
    for (std::size_t offset : kMagicOffsets) {
        // A short or unreadable file is no error: an offset whose four bytes were not all read is
        // skipped, and with nothing read the answer is false.
        if (got < offset + 4) continue;
        std::uint32_t value = 0;
        // Little-endian: the bytes 64 e1 d1 ed assemble to 0xedd1e164.
        for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{head[offset + i]} << (8 * i);
        if (value == kFirmwareMagic) return true;
    }
    return false;
}

Failure burnPlanProblem(const BurnPlan& plan) {
    if (plan.xip) return {};  // the XIP burn keeps nothing
    if (!plan.keepsAreas()) {
        if (plan.keptAreas.empty()) return {};
        return Failure(FailureKind::areas_kept_only_with_device_areas,
                       {fmt::format("{}", fmt::join(plan.keptAreas, ", "))})
            .then(Failure(FailureKind::nothing_would_be_kept));
    }
    if (!imageHasFirmwareMagic(utf8Path(plan.image)))
        return Failure(FailureKind::image_without_magic, {fmt::format("\"{}\"", plan.image)});
    return {};
}

Failure burnPlanProblem(const DLTCFG& cfg) {
    BurnPlan plan;
    if (Failure unusable = caughtFailure([&] { plan = burnPlanOf(cfg); }); unusable.failed())
        return unusable;
    return burnPlanProblem(plan);
}

}  // namespace zn417
