#pragma once
// The production trace: one JSON line per chip and operation, saying which image
// went into which chip, with what result and how long each phase took. The
// command line (`--trace FILE`) and the window (setting SetTraceFile) write the
// same lines through burnTraceLine() and appendTraceLine() (store/trace_file.h).
#include <cstdint>
#include <string>

#include "device/chip_mac.h"  // readWifiMac1: the MAC a trace line carries
#include "device/phase_times.h"
#include "device/uart_imp.h"

namespace zn417 {

// What is the same for every chip of one burn: taken once, before the ports open.
struct TraceImage {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};
// Reads and digests the image; throws std::system_error naming the file.
TraceImage traceImageOf(const std::string& path);

struct TraceEntry {
    std::string time;  // local time, ISO 8601 with its offset
    std::string host;
    std::string port;
    std::string operation;  // "burn"
    std::string mode;       // "all" (full burn) or "xip"
    unsigned rate = 0;
    TraceImage image;
    std::string jedec;     // "" when the flash was not identified
    std::string wifiMac1;  // aa:bb:cc:dd:ee:ff, "" when it could not be read
    bool success = false;
    std::string reason;  // why it failed ("" on success)
    PhaseTimes phases;
};

// An entry with the station's host name and the current local time, filled from
// a link after its job has ended (phases and JEDEC value); link may be null for a
// port that never got as far as a synchronised chip.
TraceEntry burnTraceEntry(const UART_IMP* link, const std::string& port, const std::string& mode,
                          unsigned rate, const TraceImage& image, const std::string& wifiMac1,
                          bool success, const std::string& reason);

// The entry as one line of JSON, without line end.
std::string traceJsonLine(const TraceEntry& entry);

// The current local time as the trace writes it: 2026-12-15T11:40:02+0100.
std::string traceTimeNow();

}  // namespace zn417
