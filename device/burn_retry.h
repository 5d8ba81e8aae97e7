#pragma once
// What a download job asks of the port's burn when an attempt failed on the line, and
// tells it when the chip's last attempt has ended: both on the job's worker, which
// drives the link meanwhile, before the job's end events.
#include "store/failure.h"

namespace zn417 {

class BurnRetry {
  public:
    virtual ~BurnRetry() = default;
    // The attempt failed on the line (`lineFailure`: why the transfer failed). True when
    // the chip is to be burned again: the link then sits at the rate of the next attempt,
    // with the same chip in the socket.
    [[nodiscard]] virtual bool burnAgain(const Failure& lineFailure) = 0;
    // The chip's last attempt has ended.
    virtual void burnEnded(bool success) = 0;
};

}  // namespace zn417
