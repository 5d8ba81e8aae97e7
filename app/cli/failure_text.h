#pragma once
// A failure of the layers below as the command line takes it at the crossing: its
// text, whether the serial port itself failed, and the failure the record and the
// trace take (failureOf), as the window does.
#include <string>
#include <utility>

#include "device/failure_reason.h"
#include "device/port_error.h"

namespace zn417::cli {

struct StepFailure {
    Failure failure;         // none when the step returned
    bool ofThePort = false;  // a PortError: the port lost or broken, not the chip
    [[nodiscard]] bool failed() const { return failure.failed(); }
    [[nodiscard]] std::string text() const { return failure.english(); }
    // As a port's result line names it: a lost or broken port says so, a chip's own
    // failure is the flow's text ("sync port error").
    [[nodiscard]] std::string resultText() const {
        return ofThePort ? "port error: " + text() : text();
    }
};

// Runs `step`; what it threw, if anything.
template <class Step>
[[nodiscard]] StepFailure stepFailureOf(Step&& step) {
    StepFailure caught;
    caught.failure = caughtFailure([&] {
        try {
            std::forward<Step>(step)();
        } catch (const PortError&) {
            caught.ofThePort = true;
            throw;
        }
    });
    return caught;
}

}  // namespace zn417::cli
