#pragma once
// Writing the eFuse image into the first open port's chip: the image-write
// worker's work. Posts [0, "Write Setting to e-Fuse start", 0] and, on every path
// after it, [0, "Write Setting to e-Fuse end", 0], so the window never stays locked.
#include <optional>

#include "device/message_queue.h"
#include "efuse/efuse_ctrl.h"
#include "efuse/efuse_flow.h"

namespace zn417 {

// firstOpenPort: the first open port in row order, or nullopt (refused with the box
// "没有开打任何串口" and no event). A read without a value ends the write: the
// supply is switched off if it was on, and the box names the port and the image
// offset reached; so do kMaxUnansweredInARow unanswered writes in a row.
// onProgress hears of every bit programmed; stop ends the write at its next step
// like a failure. Returns nullopt when refused.
std::optional<ChipReport> EfuseWriteThreadFunc(EfuseCtrl& ctrl,
                                               const std::optional<EfusePort>& firstOpenPort,
                                               MessageQueue& MessQueue, const ErrorBox& box,
                                               const BitProgress& onProgress = {},
                                               const StopRequest& stop = {});

}  // namespace zn417
