#include "app/cli/result_log.h"

#include <string>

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
}

void ResultLog::sayWhatIsLost(const ResultOutput& io) const {
    if (io.lost()) {
        errorLine(std::string("standard output is closed: the results are in record.txt") +
                  (trace_ != nullptr ? " and the trace" : ""));
    }
    if (recordLost_) errorLine("record.txt does not hold every result above; count them by hand");
    if (traceLost_) errorLine("the trace does not hold every result above");
}

}  // namespace zn417::cli
