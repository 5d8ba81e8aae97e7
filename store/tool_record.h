#pragma once
// The production record, record.txt: one line per day with its successful
// and failed burns ("[2024-05-17] Success:12 Fail:1"), new days appended.
//
// One object is used from one thread, one operation at a time (the window's UI
// thread, the command line's event loop). Several processes may share the file:
// every update holds a lock across processes (record.txt.lock beside the file)
// for its read-modify-write and rewrites the file through a temporary file and a
// rename. A record.txt that is a symbolic link is followed to its target.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace zn417 {

class TOOL_RECORD {
  public:
    // Gives today's tag, "[%Y-%m-%d]" of the local date; tests inject one.
    using DateTagSource = std::function<std::string()>;

    // record.txt in the working directory.
    TOOL_RECORD();
    explicit TOOL_RECORD(std::filesystem::path file, DateTagSource today = {});

    // Sums the counts of every counted line into the totals; a missing file
    // is created empty. A file that cannot be read leaves the totals 0, says
    // why, and is not touched.
    void ReadRecordFile();
    // (TotalSuccessCount, TotalFailCount).
    [[nodiscard]] std::pair<std::int64_t, std::int64_t> ReadRecord() const;
    // Adds one success (true) or failure (false) to today's line, appending
    // the line on the day's first result. Other lines stay byte for byte.
    // Returns false, after a warning line, when the result was not recorded.
    [[nodiscard]] bool AddOneRecord(bool type);
    // Empties the file and sets the totals to 0; false, after a warning line,
    // when the file could not be emptied.
    [[nodiscard]] bool ClearRecord();
    // Why a result could not be recorded now, or "" when it could. Runs the update's
    // own steps without changing a count: takes the lock, reads the file and writes
    // the same bytes back through a temporary file beside it (a missing file is
    // created empty). Run before any chip is touched, so that a burn never starts
    // whose results would have nowhere to go.
    [[nodiscard]] std::string writeProblem();

    std::filesystem::path record_file;
    std::int64_t TotalSuccessCount = 0;
    std::int64_t TotalFailCount = 0;

  private:
    [[nodiscard]] bool addLocked(bool type, const std::string& tag);

    DateTagSource today_;
};

}  // namespace zn417
