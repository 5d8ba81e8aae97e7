#pragma once
// A thin wrapper over one libpq connection: statements with text parameters, rows
// as text. A connection that does not answer fails within its bounds
// (connect_timeout, tcp_user_timeout), never waits for ever. Not thread-safe.
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/production_db.h"

struct pg_conn;
struct pg_result;

namespace zn417 {

// A failure of the server or of the way to it. `lost` when the connection is gone
// (the server cannot be reached, or went away): try again later. Otherwise the
// server answered and refused (`sqlState` says how, e.g. "23505" for a duplicate).
class PgError : public DbError {
  public:
    PgError(const std::string& what, std::string sqlState, bool lost)
        : DbError(what), sqlState_(std::move(sqlState)), lost_(lost) {}
    const std::string& sqlState() const { return sqlState_; }
    bool lost() const { return lost_; }

  private:
    std::string sqlState_;
    bool lost_;
};

class PgRows {
  public:
    explicit PgRows(pg_result* result);
    int count() const;
    int columns() const;
    std::string text(int row, int column) const;
    // Rows an INSERT, UPDATE or DELETE changed.
    long changed() const;

  private:
    std::shared_ptr<pg_result> result_;
};

class PgConnection {
  public:
    // Connects to a postgresql:// URL or key=value string; throws PgError (lost).
    explicit PgConnection(const std::string& url);
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;
    ~PgConnection();

    PgRows exec(std::string_view sql, const std::vector<std::string>& parameters = {});
    // The same for a statement run again and again: parsed and planned once per
    // connection, under `name`.
    PgRows execPrepared(const std::string& name, std::string_view sql,
                        const std::vector<std::string>& parameters);
    bool broken() const;

  private:
    PgRows resultOf(pg_result* result);

    pg_conn* connection_ = nullptr;
    std::set<std::string> prepared_;
};

// BEGIN, rolled back unless committed.
class PgTransaction {
  public:
    explicit PgTransaction(PgConnection& connection) : connection_(connection) {
        connection_.exec("BEGIN");
    }
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;
    ~PgTransaction();
    void commit();

  private:
    PgConnection& connection_;
    bool done_ = false;
};

}  // namespace zn417
