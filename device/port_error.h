#pragma once
#include <stdexcept>

namespace zn417 {

// An error of the serial port itself: open failed, port closed or reset under a
// blocked call, device removed.
class PortError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A failure that ends a flow, carrying its short English text ("sync port error").
class FlowError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace zn417
