#pragma once
// The rate a socket holds. Cheap adapters and long cables lose bytes at high rates:
// with the fallback on, a chip whose rate switch is not confirmed, or whose transfer
// fails on the line, is burned again at the next lower rate of the window's list (not
// below 115200). Each socket remembers the highest rate that held (store/socket_rates);
// its next chip starts there, and after kCleanChipsBeforeStepUp clean chips it tries one
// step higher again, never above the rate the port was opened with.
#include <filesystem>
#include <optional>
#include <string>

#include "device/burn_retry.h"
#include "store/failure.h"
#include "store/socket_rates.h"

namespace zn417 {

class UART_IMP;

inline constexpr unsigned kLowestFallbackRate = 115200;
inline constexpr int kCleanChipsBeforeStepUp = 50;

// The next lower rate of the list below `rate`, not below 115200; nullopt at the floor.
[[nodiscard]] std::optional<unsigned> nextLowerRate(unsigned rate);

// The rate a socket's next chip starts at, from what it remembers and the chosen rate.
[[nodiscard]] unsigned startRateOf(const std::optional<HeldRate>& held, unsigned chosen);

// What the socket remembers after a chip that started at `started` and ended at
// `burned` (lower when the fallback stepped down); nullopt: nothing to remember (the
// socket holds the chosen rate). A chip that failed where the line failed at
// `lineFailedAt` (0: it did not) leaves the socket at the next lower rate: a chip lost at a
// rate it cannot be reached at any more (a line that garbles every byte) spares the next.
[[nodiscard]] std::optional<HeldRate> rateAfterChip(const std::optional<HeldRate>& held,
                                                    unsigned chosen, unsigned started,
                                                    unsigned burned, bool success,
                                                    unsigned lineFailedAt = 0);

// Switches the chip on `link` to `rate`; where the switch is not confirmed, to each lower
// rate in turn. Returns the rate confirmed (the link's UartBaudrate from then on) and adds
// to `note` why it is lower; throws the last FlowError when not even 115200 is confirmed.
// `notConfirmed` (may be null) gets the lowest rate whose switch the chip answered at the
// old rate but did not confirm at the new one.
[[nodiscard]] unsigned switchRateFallingBack(UART_IMP& link, unsigned rate, std::string& note,
                                             unsigned* notConfirmed = nullptr);

// One port's fallback, for the chip at hand: owned by the port's burn (PortJob).
// Thread contract: begin() on the owner thread before the job; burnAgain() and
// burnEnded() on the job's worker; rate() and note() once the job has ended.
class RateFallback final : public BurnRetry {
  public:
    explicit RateFallback(UART_IMP& link);

    // A new chip (`wifiMac1` as read before its burn, "" when not read) on `socket`, the
    // port opened at `chosen`: switches the chip to the socket's start rate. None when a
    // rate is confirmed, else why not.
    [[nodiscard]] Failure begin(const std::string& socket, unsigned chosen,
                                const std::string& wifiMac1);
    [[nodiscard]] bool burnAgain(const Failure& lineFailure) override;
    void burnEnded(bool success) override;

    // Why an earlier switch of this chip (before its start) was lowered: kept first.
    void carryNote(const std::string& earlier) {
        if (!earlier.empty()) note_ = earlier + (note_.empty() ? "" : "; " + note_);
    }
    [[nodiscard]] unsigned rate() const { return rate_; }
    [[nodiscard]] const std::string& note() const { return note_; }

    // Where the sockets' rates are kept (default: the working folder).
    void setFile(std::filesystem::path file) { file_ = std::move(file); }

  private:
    void addNote(const std::string& text);
    void remember(bool success);

    UART_IMP& link_;
    std::filesystem::path file_ = kSocketRatesFile;
    std::string socket_;
    std::string wifiMac1_;
    unsigned chosen_ = 0;
    unsigned started_ = 0;
    unsigned rate_ = 0;
    unsigned lineFailedAt_ = 0;  // the lowest rate the line failed at for this chip
    std::string note_;
};

}  // namespace zn417
