/*
 * Wraps SQLite's C handles so that errors become DbError and handles are released by destructors.
 * A SqliteFile owns the connection and hands it to the statements it prepares; these are bound,
 * stepped and read column by column, or run to their end in one call. A SqliteTransaction rolls
 * back in its destructor unless commit() succeeded, so leaving a scope by an exception undoes its
 * work.
 */
#include "store/sqlite_file.h"

#include <sqlite3.h>

#include <cstdlib>

#include "store/production_db.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {

// How long a writer waits for another process's transaction: far longer than
// any statement of ours holds the file.
constexpr int kBusyMilliseconds = 10000;

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
    throw DbError(std::string(what) + ": " +
                  (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) !=
        SQLITE_OK)
        fail(db, "sqlite");
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller may pass a temporary.
    if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_, "sqlite");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) fail(db_, "sqlite");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    if (sqlite3_bind_double(statement_, index, value) != SQLITE_OK) fail(db_, "sqlite");
    return *this;
}

SqliteStatement& SqliteStatement::bindNumbered(const std::vector<std::string>& values) {
    // SQLite numbers named parameters by first appearance and gives a repeated name one index. In
    // "$2, $1, $2" the count is 2: index 1 is $2 and takes values[1], index 2 is $1 and takes
    // values[0]. A plain "?" has no name and is refused.
    const int count = sqlite3_bind_parameter_count(statement_);
    for (int index = 1; index <= count; ++index) {
        const char* name = sqlite3_bind_parameter_name(statement_, index);
        const long number =
            name != nullptr && name[0] == '$' ? std::strtol(name + 1, nullptr, 10) : 0;
        if (number < 1 || static_cast<std::size_t>(number) > values.size())
            throw DbError(std::string("sqlite: parameter ") + (name != nullptr ? name : "?") +
                          " has no value");
        bind(index, values[static_cast<std::size_t>(number - 1)]);
    }
    return *this;
}

bool SqliteStatement::step() {
    const int status = sqlite3_step(statement_);
    if (status == SQLITE_ROW) return true;
    if (status == SQLITE_DONE) return false;
    fail(db_, "sqlite");
}

int SqliteStatement::run() {
    while (step()) {
    }
    // SQLite counts the rows of the latest INSERT, UPDATE or DELETE on the connection, without
    // those changed by triggers. After a SELECT this is still the count of an earlier statement.
    const int changed = sqlite3_changes(db_);
    sqlite3_reset(statement_);  // ready to be bound and run again
    return changed;
}

std::string SqliteStatement::text(int column) const {
    // The text is fetched before its length, because fetching may convert the value and the byte
    // count must be that of the converted text. NULL reads as an empty string.
    const auto* bytes = sqlite3_column_text(statement_, column);
    if (bytes == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double SqliteStatement::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

// To be asked before text(): once SQLite has converted a value, its reported type no longer means
// anything.
bool SqliteStatement::isReal(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_FLOAT;
}

int SqliteStatement::columns() const {
    return sqlite3_column_count(statement_);
}

SqliteFile::SqliteFile(const std::filesystem::path& file) {
    const std::string name = pathText(file);
    if (sqlite3_open_v2(name.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle to be closed. The message belongs to that
        // handle, so it is copied first.
        std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw DbError("cannot open database file \"" + name + "\": " + why);
    }
    sqlite3_busy_timeout(db_, kBusyMilliseconds);
    try {
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the connection is
        // closed here.
        sqlite3_close(db_);
        throw;
    }
}

SqliteFile::~SqliteFile() {
    // Closing fails and leaves the connection open while a statement is not finalized, so each
    // SqliteStatement must be destroyed before its file.
    sqlite3_close(db_);
}

void SqliteFile::exec(std::string_view sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string why = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw DbError("sqlite: " + why);
    }
}

std::int64_t SqliteFile::changes() const {
    return sqlite3_changes(db_);
}

SqliteTransaction::~SqliteTransaction() {
    if (done_) return;
    try {
        file_.exec("ROLLBACK");
    } catch (const DbError&) {
        // a failed statement may have ended the transaction already
    }
}

void SqliteTransaction::commit() {
    file_.exec("COMMIT");
    // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
    done_ = true;
}

}  // namespace zn417
