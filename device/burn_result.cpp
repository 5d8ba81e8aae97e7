#include "device/burn_result.h"

#include <exception>

#include "device/burn_plan.h"
#include "device/failure_reason.h"
#include "device/uart_imp.h"
#include "store/host_name.h"
#include "store/production_db.h"
#include "store/tool_record.h"
#include "store/trace_file.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {

TraceEntry traceEntryOf(const BurnTrace& trace, const BurnResult& result, const ChipFacts* facts) {
    TraceEntry entry;
    entry.time = traceTimeNow();
    entry.host = stationHostName();
    entry.port = result.port;
    entry.operation = "burn";
    entry.mode = trace.mode;
    // A port works at the rate it was opened with: the window's list may have changed
    // since, for the ports opened next.
    entry.rate = trace.rate;
    entry.image = trace.image;
    entry.wifiMac1 = result.wifiMac1;
    entry.wifiMac2 = result.wifiMac2;
    entry.success = result.success;
    if (!result.success) entry.reason = result.reason;
    entry.note = result.note;
    entry.socket = result.socket.empty() ? result.port : result.socket;
    entry.adapter = result.adapter;
    entry.rateNote = result.rateNote;
    if (!result.success)
        entry.failureKind =
            result.failure.failed() ? result.failure.kind() : storedFailureKind("", entry);
    if (result.link != nullptr) {
        entry.rate = result.link->UartBaudrate;
        entry.jedec = result.link->downloadJob().jedecText();
        entry.phases = result.link->downloadJob().phases();
    } else if (facts != nullptr) {
        if (facts->rate != 0) entry.rate = facts->rate;
        entry.jedec = facts->jedec;
        entry.phases = facts->phases;
    }
    return entry;
}

}  // namespace

BurnResult burnResultOf(const std::string& port, const ChipResult& chip) {
    return {.port = port,
            .success = chip.success,
            .reason = chip.reason,
            .wifiMac1 = chip.wifiMac1,
            .note = chip.note,
            .wifiMac2 = chip.wifiMac2,
            .socket = chip.socket,
            .adapter = chip.adapter,
            .rateNote = chip.rateNote,
            .failure = chip.failure};
}

BurnTrace burnTraceOf(const std::string& file, const BurnPlan& plan) {
    BurnTrace trace{file, plan.xip ? "xip" : "all", plan.baudrate, {}};
    trace.failure = caughtFailure([&] { trace.image = traceImageOf(plan.image); });
    if (trace.failure.failed()) trace.image.path = absolutePathText(plan.image);
    return trace;
}

namespace {

RecordedResult recordResult(TOOL_RECORD& record, const BurnTrace* trace, const BurnResult& result,
                            const ChipFacts* facts) {
    RecordedResult done;
    done.recorded = record.AddOneRecord(result.success);
    if (trace == nullptr) return done;
    // Built once, so the file line and the database row carry the same time and values.
    const TraceEntry entry = traceEntryOf(*trace, result, facts);
    if (!trace->file.empty()) {
        try {
            appendTraceLine(utf8Path(trace->file), traceJsonLine(entry));
        } catch (const std::exception& e) {
            done.traceError = e.what();
        }
    }
    // Tried even when the file failed: each destination has its own catch, so one failure does not
    // cost the other its entry.
    if (trace->database != nullptr) {
        try {
            trace->database->storeResult({newResultId(), entry});
        } catch (const std::exception& e) {
            done.databaseError = e.what();
        }
    }
    return done;
}

}  // namespace

RecordedResult recordBurnResult(TOOL_RECORD& record, const BurnTrace* trace,
                                const BurnResult& result) {
    return recordResult(record, trace, result, nullptr);
}

RecordedResult recordBurnResult(TOOL_RECORD& record, const BurnTrace* trace,
                                const BurnResult& result, const ChipFacts& facts) {
    return recordResult(record, trace, result, &facts);
}

}  // namespace zn417
