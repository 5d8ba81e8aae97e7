#pragma once
#include "store/failure_error.h"

namespace zn417 {

// An error of the serial port itself: open failed, port closed or reset under a
// blocked call, device removed.
class PortError : public FailureError {
  public:
    using FailureError::FailureError;
};

// A failure that ends a flow, carrying its short English text ("sync port error").
class FlowError : public FailureError {
  public:
    using FailureError::FailureError;
};

}  // namespace zn417
