#pragma once
// One connection to the line's PostgreSQL server: statements with text parameters
// ($1, $2, ... as the server numbers them), rows as text. The client behind it is
// the build's own (libpq on Linux, ODBC on Windows), one file each. A connection
// that does not answer fails within its bounds (connect 5 s, a dead server within
// about 10 s), never waits for ever. Not thread-safe.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/production_db.h"

namespace zn417 {

// A failure of the server or of the way to it. `lost` when the connection is gone
// (the server cannot be reached, or went away): try again later. Otherwise the
// server answered and refused (`sqlState` says how, e.g. "23505" for a duplicate).
class PgError : public DbError {
  public:
    PgError(const std::string& what, std::string sqlState, bool lost)
        : DbError(what), sqlState_(std::move(sqlState)), lost_(lost) {}
    [[nodiscard]] const std::string& sqlState() const { return sqlState_; }
    [[nodiscard]] bool lost() const { return lost_; }

  private:
    std::string sqlState_;
    bool lost_;
};

// Where the server is: a postgresql:// URL (postgres:// too), or with the ODBC client
// odbc:CONNECTION-STRING for a data source set up on the station; and the ODBC driver
// a setting names ("" for the usual ones; the libpq client has no use for it).
struct PgAddress {
    // implicit: a URL alone is a whole address
    PgAddress(std::string serverUrl, std::string driver = {})
        : url(std::move(serverUrl)), odbcDriver(std::move(driver)) {}
    std::string url;
    std::string odbcDriver;
};

// Why this build's client cannot use `url` ("" when it can), without connecting:
// a URL it cannot read, or a kind of address it does not serve.
[[nodiscard]] std::string pgAddressProblem(const std::string& url);

class PgRows {
  public:
    struct Result;  // the client's own
    explicit PgRows(std::shared_ptr<const Result> result);
    [[nodiscard]] int count() const;
    [[nodiscard]] int columns() const;
    [[nodiscard]] std::string text(int row, int column) const;
    // Rows an INSERT, UPDATE or DELETE changed.
    [[nodiscard]] long changed() const;

  private:
    std::shared_ptr<const Result> result_;
};

class PgConnection {
  public:
    // Connects; throws PgError (lost when the server cannot be reached).
    explicit PgConnection(const PgAddress& address);
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;
    ~PgConnection();

    PgRows exec(std::string_view sql, const std::vector<std::string>& parameters = {});
    // The same for a statement run again and again: parsed and planned once per
    // connection, under `name`.
    [[nodiscard]] PgRows execPrepared(const std::string& name, std::string_view sql,
                                      const std::vector<std::string>& parameters);
    [[nodiscard]] bool broken() const;

    struct Link;  // the client's own

  private:
    std::unique_ptr<Link> link_;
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
