#pragma once
// A failure crosses from device/ and efuse/ into the layers above as one English
// reason, empty when nothing failed. Inside, a flow throws (FlowError, PortError,
// std::invalid_argument for a setting); a call that throws is taken through this at
// the crossing, so that the caller sees the reason and never the exception.
#include <exception>
#include <string>
#include <utility>

namespace zn417 {

// Runs `step`; "" when it returned, else the text of what it threw.
template <class Step>
std::string failureReason(Step&& step) {
    try {
        std::forward<Step>(step)();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace zn417
