/*
 * Collects results in memory and writes them in batches to a temporary SQLite file that lives as
 * long as the object. Asking for the database first stores what is waiting, then sums the results
 * if any were added since the last time.
 */
#include "report/scratch_results.h"

#include <fmt/format.h>

#include <system_error>

#include "store/production_db.h"
#include "store/sqlite_production_db.h"

namespace zn417 {

namespace {

constexpr std::size_t kBatch = 10000;

// SQLite may leave side files beside the database; errors are ignored because some of the names
// usually don't exist.
void removeFile(const std::filesystem::path& file) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(file.string() + suffix, ignored);
}

}  // namespace

ScratchResults::ScratchResults() {
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    if (error) throw DbError("no temporary folder for the report: " + error.message());
    file_ = folder / ("zn417-report-" + newResultId() + ".db");
    // A constructor that throws gets no destructor call, so a half-made file has to be removed
    // here.
    try {
        db_ = std::make_unique<SqliteProductionDb>(file_, SqliteProductionDb::Durability::scratch);
    } catch (...) {
        removeFile(file_);
        throw;
    }
    batch_.reserve(kBatch);
}

ScratchResults::~ScratchResults() {
    // Closed before removal: an open database could keep its files in use.
    db_.reset();
    removeFile(file_);
}

// Ids are padded to 12 digits so that they sort as text in the order added: 000000000009 comes
// before 000000000010.
void ScratchResults::add(StoredResult result) {
    // In the order added, as a station's file holds its results: the first of
    // several at one second is the earliest.
    result.id = fmt::format("{:012}", added_++);
    batch_.push_back(std::move(result));
    if (batch_.size() >= kBatch) flush();
}

void ScratchResults::flush() {
    if (batch_.empty()) return;
    db_->storeResults(batch_);
    batch_.clear();
}

SqliteProductionDb& ScratchResults::db() {
    flush();
    if (summed_ != added_) {
        db_->summariseResults();
        summed_ = added_;
    }
    return *db_;
}

}  // namespace zn417
