#pragma once
// A thin wrapper over one SQLite connection: WAL, synchronous=FULL (a result is on
// disk when its statement returns) and a busy time-out, so that several zn417
// processes and the window share one file. Not thread-safe: its owner locks.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zn417 {

class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    // Parameters count from 1, as SQLite's do.
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, double value);
    // Binds $1, $2, ... (as the statements shared with PostgreSQL name them) to
    // `values`, wherever each appears.
    SqliteStatement& bindNumbered(const std::vector<std::string>& values);
    // true while a row is there; throws DbError on failure.
    [[nodiscard]] bool step();
    // Steps to the end; the number of rows the statement changed.
    int run();

    [[nodiscard]] std::string text(int column) const;
    [[nodiscard]] std::int64_t integer(int column) const;
    [[nodiscard]] double real(int column) const;
    [[nodiscard]] int columns() const;
    [[nodiscard]] bool isReal(int column) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

class SqliteFile {
  public:
    // Opens or creates the file; throws DbError naming it.
    explicit SqliteFile(const std::filesystem::path& file);
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;
    ~SqliteFile();

    void exec(std::string_view sql);
    [[nodiscard]] SqliteStatement prepare(std::string_view sql) {
        return SqliteStatement(db_, sql);
    }
    [[nodiscard]] std::int64_t changes() const;

  private:
    sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE (the write lock at once, so two writers never deadlock on an
// upgrade), rolled back unless committed.
class SqliteTransaction {
  public:
    explicit SqliteTransaction(SqliteFile& file) : file_(file) { file_.exec("BEGIN IMMEDIATE"); }
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    ~SqliteTransaction();
    void commit();

  private:
    SqliteFile& file_;
    bool done_ = false;
};

}  // namespace zn417
