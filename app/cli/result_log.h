#pragma once
// Where a burn's results go besides standard output: record.txt and the trace, each
// result once. What either file did not take is remembered and said at the end: a
// production record must never lose a result unseen.
#include <string>

#include "app/cli/cli_output.h"
#include "device/burn_result.h"

namespace zn417 {
class TOOL_RECORD;
}

namespace zn417::cli {

class ResultLog {
  public:
    ResultLog(TOOL_RECORD& record, const BurnTrace* trace) : record_(record), trace_(trace) {}

    void add(const BurnResult& result);
    // A chip's result kept while its link already works on the next chip.
    void add(const BurnResult& result, const ChipFacts& facts);
    // A result that record.txt, the trace or the database did not take.
    bool lost() const { return recordLost_ || traceLost_ || databaseLost_; }
    // After the results, on standard error: where they are when standard output
    // closed under the run, what the record, the trace or the database does not
    // hold, and the results still on their way to the database (given a few
    // seconds to go first).
    void sayWhatIsLost(const ResultOutput& io);

  private:
    void note(const RecordedResult& done);
    // The database's state on standard error whenever it changed.
    void sayDatabaseState();

    TOOL_RECORD& record_;
    const BurnTrace* trace_;
    bool recordLost_ = false;
    bool traceLost_ = false;
    bool databaseLost_ = false;
    std::string databaseSaid_;
};

}  // namespace zn417::cli
