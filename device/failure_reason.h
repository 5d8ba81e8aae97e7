#pragma once
// A failure crosses from device/ and efuse/ into the layers above as one English
// reason, empty when nothing failed, or as the Failure it is. Inside, a flow throws
// (FlowError, PortError, std::invalid_argument for a setting); a call that throws is
// taken through this at the crossing, so that the caller sees the failure and never
// the exception.
#include <exception>
#include <string>
#include <utility>

#include "device/port_error.h"

namespace zn417 {

// The failure an exception carries. One that carries none (a setting's check, a file's
// or the database's error) is its text, of no known kind: read as a kind, "cannot open
// database file ..." would pass for a port that could not be opened.
[[nodiscard]] inline Failure failureOf(const std::exception& e) {
    if (const auto* failure = dynamic_cast<const FailureError*>(&e)) return failure->failure();
    return Failure::text(e.what());
}

// Runs `step`; none when it returned, else the failure of what it threw.
template <class Step>
[[nodiscard]] Failure caughtFailure(Step&& step) {
    try {
        std::forward<Step>(step)();
    } catch (const std::exception& e) {
        return failureOf(e);
    }
    return {};
}

// Runs `step`; "" when it returned, else the text of what it threw.
template <class Step>
[[nodiscard]] std::string failureReason(Step&& step) {
    return caughtFailure(std::forward<Step>(step)).english();
}

}  // namespace zn417
