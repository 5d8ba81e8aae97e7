#include "app/cli/result_log.h"

#include <chrono>
#include <string>

#include "store/open_production_db.h"
#include "store/production_db.h"
#include "store/tool_record.h"

namespace zn417::cli {

void ResultLog::add(const BurnResult& result) {
    note(recordBurnResult(record_, trace_, result));
}

void ResultLog::add(const BurnResult& result, const ChipFacts& facts) {
    note(recordBurnResult(record_, trace_, result, facts));
}

void ResultLog::note(const RecordedResult& done) {
    if (!done.recorded) recordLost_ = true;
    if (!done.traceError.empty()) {
        // The first reason is enough; every later loss is counted in the closing line.
        if (!traceLost_) errorLine("trace: " + done.traceError);
        traceLost_ = true;
    }
    if (!done.databaseError.empty()) {
        if (!databaseLost_) errorLine("database: " + done.databaseError);
        databaseLost_ = true;
    }
    sayDatabaseState();
}

void ResultLog::sayDatabaseState() {
    if (trace_ == nullptr || trace_->database == nullptr) return;
    const std::string now = dbStateText(trace_->database->state());
    if (now != databaseSaid_) errorLine("database: " + now);
    databaseSaid_ = now;
}

void ResultLog::sayWhatIsLost(const ResultOutput& io) {
    if (trace_ != nullptr && trace_->database != nullptr) {
        // A server that answers takes the last results now; one that does not gets
        // them from the outbox at the next start, here or in the window.
        const bool delivered = trace_->database->deliverWaiting(std::chrono::seconds(5));
        sayDatabaseState();
        if (!delivered)
            errorLine(std::string("database: the waiting results stay in ") + kOutboxFile +
                      " and are delivered at the next start of zn417 in this folder");
    }
    if (io.lost()) {
        errorLine(std::string("standard output is closed: the results are in record.txt") +
                  (trace_ != nullptr ? " and the trace" : ""));
    }
    if (recordLost_) errorLine("record.txt does not hold every result above; count them by hand");
    if (traceLost_) errorLine("the trace does not hold every result above");
    if (databaseLost_) errorLine("the database does not hold every result above");
}

}  // namespace zn417::cli
