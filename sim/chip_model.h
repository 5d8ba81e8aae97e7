#pragma once
// The simulated ZN417 chip as a pure model: bytes in, bytes out, a clock. No
// terminal, no threads: the pseudo-terminal endpoint (sim/pty_endpoint) drives it.
//
// Contract with the endpoint (the chip-model side may add members, not change these):
//   receive(bytes, hostBaud, now)  bytes the host sent; hostBaud is the rate the host's
//                                  side of the line runs at. When it differs from
//                                  baudrate(), the model garbles them as a real UART would.
//   transmit(now)                  bytes the chip sends from now on (drained by the call).
//   nextWake()                     when transmit() may next have something without new input
//                                  (slow replies, the reboot pause); nullopt = only on input.
//   baudrate()                     the chip's current UART rate.
//   lineCut()                      true once a "cut the line" fault fired: the endpoint closes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace zn417::sim {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

class ChipModel;  // defined by the chip-model work; see the contract above

}  // namespace zn417::sim
