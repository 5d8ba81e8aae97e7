// Windows has no pseudo-terminals: a simulated chip cannot be started here. The chip
// model itself is portable; run `zn417 sim` on Linux (or under wine, map a COM port
// onto its terminal) to talk to one from Windows programs.
#include <algorithm>
#include <stdexcept>

#include "sim/pty_endpoint.h"

namespace zn417::sim {

PtyEndpoint::PtyEndpoint(LineModel& model, std::mutex& modelMutex, bool pace, int usbLatencyMs,
                         int sendPercent, int /*adoptMaster*/)
    : model_(model),
      modelMutex_(modelMutex),
      pace_(pace),
      usbLatencyNs_(std::int64_t{usbLatencyMs} * 1'000'000),
      sendPercent_(std::clamp(sendPercent, 1, 100)) {
    throw std::runtime_error("simulated chips need pseudo-terminals, which Windows does not have");
}

PtyEndpoint::~PtyEndpoint() = default;

void PtyEndpoint::run() {}

void PtyEndpoint::stop() {}

void PtyEndpoint::poke() {}

}  // namespace zn417::sim
