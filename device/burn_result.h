#pragma once
// Where a port's burn result goes: one entry in record.txt and, when the station
// keeps a production trace, one line in it. The command line and the window both
// hand every result they count to recordBurnResult, so that both write the same.
#include <string>

#include "device/port_job.h"
#include "store/phase_times.h"
#include "store/trace_line.h"

namespace zn417 {

class ProductionDb;
class TOOL_RECORD;
class UART_IMP;
struct BurnPlan;

// What every trace line of one burn shares, taken at its start, and where the
// lines go: the trace file, the production database, or both.
struct BurnTrace {
    std::string file;  // "" when only the database takes the results
    std::string mode;  // "all" or "xip"
    unsigned rate = 0;
    TraceImage image;
    ProductionDb* database = nullptr;  // shared by the burn's jobs; may be null
    Failure failure{};  // why the image could not be read and digested; none when it was
};

// The trace of a burn by `plan`, its image read and digested. An image that cannot
// be read is named without size and digest, and the trace's failure says why.
[[nodiscard]] BurnTrace burnTraceOf(const std::string& file, const BurnPlan& plan);

struct BurnResult {
    std::string port;  // as the operator named it
    bool success = false;
    std::string reason;  // why it failed; not traced on success
    // The port's link after its job has ended (JEDEC value and phase times), or
    // null for a port that never got as far as a synchronised chip.
    const UART_IMP* link = nullptr;
    std::string wifiMac1;  // "" when it was not read
    std::string note;      // what the burn did besides, "" when nothing
    std::string wifiMac2;  // the chip's second MAC, "" when none was read or written
    // The port's socket and adapter (PortIdentity); a socket of "" is the port's name.
    std::string socket;
    std::string adapter;
    std::string rateNote;  // why the chip's rate was lowered, "" when it was not
    // The reason typed, where the result has it (none: its kind is the one `reason`
    // reads as).
    Failure failure{};
};

// The result of one chip burned on `port`, without its link.
[[nodiscard]] BurnResult burnResultOf(const std::string& port, const ChipResult& chip);

struct RecordedResult {
    bool recorded = false;      // record.txt took it
    std::string traceError;     // why the trace did not take it; "" when it did or none is kept
    std::string databaseError;  // the same for the production database
};

// Adds the result to the record and, with a trace (may be null), appends its line
// stamped with the station's host name and the local time, and stores it in the
// trace's database under an id of its own (once, however often it is delivered). Never throws for a
// file that does not take it: the caller tells the operator what was lost.
[[nodiscard]] RecordedResult recordBurnResult(TOOL_RECORD& record, const BurnTrace* trace,
                                              const BurnResult& result);

// What a link said about one chip, kept for a result recorded while the same link
// already works on the next chip (continuous burning).
struct ChipFacts {
    std::string jedec;
    PhaseTimes phases;
    unsigned rate = 0;  // the rate its port's link works at (0: the burn's)
};

// The same for a result without its link: the trace takes these facts instead.
[[nodiscard]] RecordedResult recordBurnResult(TOOL_RECORD& record, const BurnTrace* trace,
                                              const BurnResult& result, const ChipFacts& facts);

}  // namespace zn417
