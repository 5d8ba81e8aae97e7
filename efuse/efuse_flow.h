#pragma once
// What the eFuse flows (key burning, image write) share: the ports they serve, the
// error box they raise, and the report of one chip.
#include <cstddef>
#include <functional>
#include <string>

#include "device/uart_imp.h"
#include "efuse/efuse_registers.h"
#include "store/failure.h"

namespace zn417 {

// What the operator is told when a flow needs an open port and none is open.
inline constexpr const char* kNoPortOpenText = "没有开打任何串口";

// An error box: title and text. Called on the flow's thread: the window marshals
// it onto the UI thread, the command line prints it. May be empty (nothing is shown).
using ErrorBox = std::function<void(const std::string& title, const std::string& text)>;

// An open, synchronised port: its name for reports and its device link.
struct EfusePort {
    std::string name;
    UART_IMP* link = nullptr;
};

// What a flow did on one chip.
struct ChipReport {
    std::string port;
    bool completed = false;    // every step ran to its end
    bool alreadyDone = false;  // the chip held what was asked already; nothing was sent
    bool readBack = false;     // the cells were read back and hold what was asked
    EfuseTally tally;
    Failure failure;  // what went wrong, without the port's name; none when ok

    // Unanswered writes matter only where no read-back showed the result.
    [[nodiscard]] bool ok() const {
        return completed && !failure.failed() && (readBack || tally.unansweredWrites == 0);
    }
};

// Per-chip progress of a flow: bits programmed of the bits to program. Called on the
// flow's thread. May be empty.
using BitProgress =
    std::function<void(const std::string& port, std::size_t done, std::size_t total)>;

// Asked between the steps of a flow, on the flow's thread: what it reads that another
// thread sets must be atomic. True stops the flow at the next step (the supply is
// then switched off, and the report says how far it got). May be empty.
using StopRequest = std::function<bool()>;

inline void showBox(const ErrorBox& box, const std::string& title, const std::string& text) {
    if (box) box(title, text);
}

// After a read without a value: the supply goes off again if it was switched on.
// Returns the clause that tells the operator what became of it.
[[nodiscard]] Failure switchSupplyOffAfterFailure(UART_IMP& link, const EfuseTally& tally);

}  // namespace zn417
