#pragma once
// Checks of a burn that need nothing from the chip: run before anything is sent,
// so that a plan that would lose a chip's kept areas is refused up front.
#include <cstdint>
#include <filesystem>
#include <string>

namespace zn417 {

class DLTCFG;

// True when the image carries the firmware magic where a plain (0x2c) or a
// secure-boot (0x6c) image keeps it.
bool imageHasFirmwareMagic(const std::filesystem::path& image);

// Why the burn the settings describe must not start, or "" when it may. A full
// burn that keeps areas writes them back only into new firmware, and keeps any
// at all only when one of rf, mac and user_raw is chosen.
std::string burnPlanProblem(const DLTCFG& cfg);

}  // namespace zn417
