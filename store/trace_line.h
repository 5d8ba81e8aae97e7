#pragma once
// A line of the production trace: one JSON line per chip and operation, saying
// which image went into which chip, with what result and how long each phase
// took. device/burn_result.h fills it from a burn; trace_file.h appends it.
#include <cstdint>
#include <string>
#include <string_view>

#include "store/failure_kind.h"
#include "store/phase_times.h"

namespace zn417 {

// What is the same for every chip of one burn: taken once, before the ports open.
struct TraceImage {
    std::string path;  // absolute, so that lines from several folders compare
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};
// Reads and digests the image; throws std::system_error naming the file.
[[nodiscard]] TraceImage traceImageOf(const std::string& path);
// The path as a trace line names it: absolute, or as given when that fails.
[[nodiscard]] std::string absolutePathText(const std::string& path);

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
    std::string note;      // what the burn did besides ("" when nothing: no "note" in the line)
    std::string wifiMac2;  // the chip's second MAC, "" when not read (no "wifi_mac2" in the line)
    // The socket the chip sat in (the adapter's location, else the port's name) and the
    // adapter that served it ("" when none is known: no "adapter" in the line).
    std::string socket;
    std::string adapter;
    std::string rateNote;  // why the chip's rate was lowered ("" when not: no "rate_note")
    // What kind of failure the reason is (none on success: no "failure_kind").
    FailureKind failureKind = FailureKind::none;
};

// The kind of a stored result by its stored name; a result stored before results named
// their kind (or under a name this build does not know) gets the kind its reason reads
// as, other when it reads as none.
[[nodiscard]] FailureKind storedFailureKind(std::string_view name, const TraceEntry& entry);

// The entry as one line of JSON, without line end.
[[nodiscard]] std::string traceJsonLine(const TraceEntry& entry);

// The current local time as the trace writes it: 2026-12-15T11:40:02+0100.
[[nodiscard]] std::string traceTimeNow();

}  // namespace zn417
