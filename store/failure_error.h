#pragma once
#include <stdexcept>
#include <string>
#include <utility>

#include "store/failure.h"

namespace zn417 {

// What a failure that ends a flow carries: its failure, made where it failed, and
// its English text as what().
class FailureError : public std::runtime_error {
  public:
    explicit FailureError(Failure failure)
        : std::runtime_error(failure.english()), failure_(std::move(failure)) {}
    [[nodiscard]] const Failure& failure() const { return failure_; }

  private:
    Failure failure_;
};

}  // namespace zn417
