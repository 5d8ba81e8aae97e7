#pragma once
// Writing the bits of an EfuseWritePlan into its chip: the image-write worker's
// work. Posts [0, "Write Setting to e-Fuse start", 0] and, on every path
// after it, [0, "Write Setting to e-Fuse end", 0], so the window never stays locked.
#include "device/message_queue.h"
#include "efuse/bound_efuse_write.h"
#include "efuse/efuse_flow.h"

namespace zn417 {

// Programs the plan's bits into its chip (supply on, the bits of bank 1, then of
// bank 0, supply off) and reads the eFuse back: it must hold the chip's bits and
// the plan's. A read without a value ends the write: the supply is switched off if
// it was on, and the report (and the box, when given) names the port and the image
// offset reached; so do kMaxUnansweredInARow unanswered writes in a row.
// onProgress hears of every bit programmed; stop ends the write at its next step
// like a failure.
[[nodiscard]] ChipReport EfuseWriteThreadFunc(const EfuseWritePlan& plan, MessageQueue& MessQueue,
                                              const ErrorBox& box,
                                              const BitProgress& onProgress = {},
                                              const StopRequest& stop = {});

}  // namespace zn417
