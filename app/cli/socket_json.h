#pragma once
// Where a chip sat, in its --json result object: "socket" always (the port's name
// where the system knows no location), "adapter" and "rate_note" when known.
#include <nlohmann/json.hpp>
#include <string>

#include "device/port_job.h"

namespace zn417::cli {

inline void addPortIdentity(nlohmann::json& object, const std::string& port,
                            const ChipResult& chip) {
    object["socket"] = chip.socket.empty() ? port : chip.socket;
    object["adapter"] = chip.adapter;
    if (!chip.rateNote.empty()) object["rate_note"] = chip.rateNote;
}

}  // namespace zn417::cli
