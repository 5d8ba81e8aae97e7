#pragma once
// A port's failure as its result line names it: a lost or broken port says so, a
// chip's own failure is the flow's text ("sync port error"). The record and the trace
// take the failure itself (failureOf), as the window does.
#include <exception>
#include <string>

#include "device/port_error.h"

namespace zn417::cli {

inline std::string failureText(const std::exception& e) {
    if (dynamic_cast<const PortError*>(&e) != nullptr) {
        return std::string("port error: ") + e.what();
    }
    return e.what();
}

}  // namespace zn417::cli
