#pragma once
// How a stop ends the work on one port, the same for every front end: the work was
// asked to stop (the job cancels a running transfer on the chip and leaves through
// its failure path); it gets a short grace to end; while its link writes a chip's kept
// areas back, it gets that write-back's own bound instead, since a cut write-back
// leaves the chip without its calibration; only work that has not ended within its
// bound has its port reset under it, which ends the blocked exchange at once.
//
// One object per stop, used by the one thread that owns the port.
#include <chrono>
#include <functional>
#include <optional>

namespace zn417 {

class UART_IMP;

class StopPolicy {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kGrace = std::chrono::seconds(3);
    // After the reset: jobs end within about a second; only a job that hangs reaches this.
    static constexpr auto kEndAfterReset = std::chrono::seconds(10);

    // The stop was asked now.
    explicit StopPolicy(const UART_IMP& link);

    // One look, for a loop that does other things too: true once the work has ended
    // (`ended`); when it is overdue, resets the port (once) through resetPort.
    [[nodiscard]] bool settled(bool ended, const std::function<void()>& resetPort);
    // Waits until the work has ended (waitEnded(step): true once it has, after waiting
    // at most step); false when it still runs kEndAfterReset after the reset.
    [[nodiscard]] bool await(const std::function<bool(std::chrono::milliseconds)>& waitEnded,
                             const std::function<void()>& resetPort);
    [[nodiscard]] bool portWasReset() const { return resetAt_.has_value(); }

  private:
    [[nodiscard]] bool overdue(Clock::time_point now);

    const UART_IMP& link_;
    Clock::time_point since_;
    std::optional<Clock::time_point> writeBackSince_;
    std::optional<Clock::time_point> resetAt_;
};

}  // namespace zn417
