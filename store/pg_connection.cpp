#include "store/pg_connection.h"

#include <libpq-fe.h>

#include <cstdlib>

namespace zn417 {

namespace {

// A server that does not answer is given up after these, so that a caller never
// hangs on the network.
constexpr const char* kConnectSeconds = "5";
constexpr const char* kTcpMilliseconds = "10000";

std::string trimmed(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

PgRows::PgRows(pg_result* result) : result_(result, PQclear) {}

int PgRows::count() const {
    return PQntuples(result_.get());
}

int PgRows::columns() const {
    return PQnfields(result_.get());
}

std::string PgRows::text(int row, int column) const {
    return PQgetvalue(result_.get(), row, column);
}

long PgRows::changed() const {
    return std::strtol(PQcmdTuples(result_.get()), nullptr, 10);
}

PgConnection::PgConnection(const std::string& url) {
    // Ours first: the URL's own settings, expanded from dbname, override them.
    const char* keys[] = {"connect_timeout", "tcp_user_timeout", "application_name", "dbname",
                          nullptr};
    const char* values[] = {kConnectSeconds, kTcpMilliseconds, "zn417", url.c_str(), nullptr};
    connection_ = PQconnectdbParams(keys, values, 1);
    if (connection_ == nullptr) throw PgError("postgresql: out of memory", "", true);
    if (PQstatus(connection_) != CONNECTION_OK) {
        std::string why = trimmed(PQerrorMessage(connection_));
        PQfinish(connection_);
        throw PgError("cannot reach the database: " + why, "", true);
    }
    PQsetNoticeProcessor(
        connection_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() {
    PQfinish(connection_);
}

PgRows PgConnection::exec(std::string_view sql, const std::vector<std::string>& parameters) {
    std::vector<const char*> values;
    for (const auto& p : parameters) values.push_back(p.c_str());
    return resultOf(PQexecParams(connection_, std::string(sql).c_str(),
                                 static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                 nullptr, 0));
}

PgRows PgConnection::execPrepared(const std::string& name, std::string_view sql,
                                  const std::vector<std::string>& parameters) {
    if (!prepared_.contains(name)) {
        resultOf(PQprepare(connection_, name.c_str(), std::string(sql).c_str(), 0, nullptr));
        prepared_.insert(name);
    }
    std::vector<const char*> values;
    for (const auto& p : parameters) values.push_back(p.c_str());
    return resultOf(PQexecPrepared(connection_, name.c_str(), static_cast<int>(values.size()),
                                   values.data(), nullptr, nullptr, 0));
}

PgRows PgConnection::resultOf(pg_result* result) {
    const auto status = PQresultStatus(result);
    if (result != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
        return PgRows(result);
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string why = trimmed(result != nullptr ? PQresultErrorMessage(result) : "");
    if (why.empty()) why = trimmed(PQerrorMessage(connection_));
    const std::string sqlState = state != nullptr ? state : "";
    PQclear(result);
    const bool lost = broken();
    throw PgError((lost ? "lost the database: " : "the database refused: ") + why, sqlState, lost);
}

bool PgConnection::broken() const {
    return PQstatus(connection_) != CONNECTION_OK;
}

PgTransaction::~PgTransaction() {
    if (done_ || connection_.broken()) return;
    try {
        connection_.exec("ROLLBACK");
    } catch (const DbError&) {
        // the connection went away: the server rolls back by itself
    }
}

void PgTransaction::commit() {
    connection_.exec("COMMIT");
    done_ = true;
}

}  // namespace zn417
