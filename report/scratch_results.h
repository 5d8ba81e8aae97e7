#pragma once
// Results from outside a database (the stations' trace files) in a SQLite file of
// their own in the temporary folder, so that the report's queries read them as
// they read a database, with the same bound on memory. The file goes with it.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "store/stored_result.h"

namespace zn417 {

class SqliteProductionDb;

class ScratchResults {
  public:
    // Throws DbError when no file can be made.
    ScratchResults();
    ScratchResults(const ScratchResults&) = delete;
    ScratchResults& operator=(const ScratchResults&) = delete;
    ~ScratchResults();

    // Each result is kept, in the order added (its id is replaced by that order:
    // the same result in two files counts twice, as in the files).
    void add(StoredResult result);
    // The results added, all stored and summed.
    SqliteProductionDb& db();

  private:
    void flush();

    std::filesystem::path file_;
    std::unique_ptr<SqliteProductionDb> db_;
    std::vector<StoredResult> batch_;  // added, not yet stored: a bounded batch
    std::size_t added_ = 0;
    std::size_t summed_ = 0;  // results in the summaries: they are summed in one go
};

}  // namespace zn417
