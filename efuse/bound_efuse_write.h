#pragma once
// The eFuse write bound to the chip whose image the operator edited. The image
// remembers that chip (its port and WIFI_MAC1, EfuseCtrl::readChip); before the
// write the chip on that port is read again, and only the bits that the
// operator's fields add to the image as read, and that the chip does not hold
// yet, are programmed. The chip's own bits are never programmed again.
#include <cstddef>
#include <optional>
#include <string>

#include "device/uart_imp.h"
#include "efuse/efuse_ctrl.h"
#include "efuse/efuse_flow.h"
#include "store/failure.h"

namespace zn417 {

// What one write programs into one chip.
struct EfuseWritePlan {
    EfusePort port;
    EfuseCtrl::Image chip{};    // the bits the target chip holds, read just before
    EfuseCtrl::Image asRead{};  // that read as the chip answered it
    EfuseCtrl::Image bits{};    // the bits to program
    std::string what;           // for the operator: "MAC2 aa:bb:cc:dd:ee:ff, SWD Key"
    // The write reads the chip again just before its first bit and writes nothing
    // unless it reads asRead: the operator was asked between the read and the
    // write, and a chip can be swapped while the question is up.
    bool readAgainFirst = false;

    [[nodiscard]] std::size_t bitCount() const;
};

// The bits that `edited` adds to `asRead` and that `chip` does not hold.
[[nodiscard]] EfuseCtrl::Image bitsToAdd(const EfuseCtrl::Image& asRead,
                                         const EfuseCtrl::Image& edited,
                                         const EfuseCtrl::Image& chip);

// The plan for a chip whose image was read just now (nothing between the read and
// the write): `image` edited, its asRead the chip.
[[nodiscard]] EfuseWritePlan planOnChipJustRead(const EfuseCtrl& image, const EfusePort& port);

// The window's write, checked against the chip on the image's port: a plan, or why
// nothing is written.
struct BoundWriteCheck {
    std::optional<EfuseWritePlan> plan;
    Failure failure;  // none when there is a plan
};

// link: the link of the open port the image was read on, nullptr when that port
// is not open. Reads the chip's eFuse again (on the caller's thread).
[[nodiscard]] BoundWriteCheck checkBoundEfuseWrite(const EfuseCtrl& image, UART_IMP* link);

// The operator's box after the write: what was written, or how far it got and
// `reason`, the report's failure in the operator's words.
[[nodiscard]] std::string efuseWriteResultText(const EfuseWritePlan& plan, const ChipReport& report,
                                               const std::string& reason);

}  // namespace zn417
