#pragma once
// What one press of the start button (or one `zn417 burn`) asks of every chip:
// taken from the settings once, before anything is sent, and handed to each job,
// which never reads the live settings again. A setting changed while jobs run
// therefore changes the next burn, never the running one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/failure.h"

namespace zn417 {

class DLTCFG;

struct BurnPlan {
    std::string image;                   // SetFWPath
    bool xip = false;                    // SetBurnAll = 1: through the firmware, no erase
    std::vector<std::string> keptAreas;  // areas chosen to keep, in backup order
    unsigned baudrate = 0;               // SetBaudrate
    bool verify = false;                 // read the image back after a full burn
    // SetRateFallback = 1 or --rate-fallback: a chip the line fails at the rate is burned
    // again lower, and each socket starts at the rate it held (device/rate_fallback).
    bool rateFallback = false;

    // True when a full burn saves areas before the erase and writes them back:
    // only rf, mac or user_raw among the chosen areas makes a burn keep any.
    [[nodiscard]] bool keepsAreas() const;
};

// The plan the settings describe. Throws std::invalid_argument naming the setting
// when one the job needs is not usable (a burn mode or keep flag other than 0 or
// 1, a rate that is not a number): such a burn is refused before anything is sent.
[[nodiscard]] BurnPlan burnPlanOf(const DLTCFG& cfg, bool verify = false);

// True when the image carries the firmware magic where a plain (0x2c) or a
// secure-boot (0x6c) image keeps it.
[[nodiscard]] bool imageHasFirmwareMagic(const std::filesystem::path& image);

// Why the burn must not start, or none when it may. A full burn that keeps areas
// writes them back only into new firmware, and keeps any at all only when one of
// rf, mac and user_raw is chosen.
[[nodiscard]] Failure burnPlanProblem(const BurnPlan& plan);
// The same for the plan the settings describe, unusable settings included.
[[nodiscard]] Failure burnPlanProblem(const DLTCFG& cfg);

}  // namespace zn417
