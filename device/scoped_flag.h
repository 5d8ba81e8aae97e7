#pragma once
// Holds an atomic flag up while a scope runs, whichever way it is left.
#include <atomic>

namespace zn417 {

class ScopedFlag {
  public:
    explicit ScopedFlag(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

  private:
    std::atomic<bool>& flag_;
};

}  // namespace zn417
