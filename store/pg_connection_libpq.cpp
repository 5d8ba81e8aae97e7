// The libpq client of PgConnection (the Linux build).
#include <libpq-fe.h>

#include <cstdlib>
#include <set>

#include "store/pg_connection.h"

namespace zn417 {

namespace {

// A server that does not answer is given up after these, so that a caller never
// hangs on the network.
constexpr const char* kConnectSeconds = "5";
// Passed as tcp_user_timeout, which bounds how long sent data may stay unacknowledged. A slow
// statement on a live server is therefore not cut short by it. Both bounds are text because
// PQconnectdbParams takes its values as strings.
constexpr const char* kTcpMilliseconds = "10000";

std::string trimmed(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

// Owns one PGresult. Copying is deleted because a second owner would clear it twice; copies of
// PgRows share this object instead, and the last one to go frees it.
struct PgRows::Result {
    explicit Result(PGresult* taken) : result(taken) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result() { PQclear(result); }
    PGresult* result;
};

struct PgConnection::Link {
    PGconn* connection = nullptr;
    std::set<std::string> prepared;

    // Takes ownership of `result` on every path: a success hands it to PgRows, a failure clears it
    // before throwing. A null result reads as a fatal status and ends in the failure branch, with
    // the reason taken from the connection.
    PgRows resultOf(PGresult* result) const {
        const auto status = PQresultStatus(result);
        if (result != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
            return PgRows(std::make_shared<const PgRows::Result>(result));
        const char* state =
            result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        std::string why = trimmed(result != nullptr ? PQresultErrorMessage(result) : "");
        if (why.empty()) why = trimmed(PQerrorMessage(connection));
        // Copied before PQclear, because `state` points into the result. It stays "" when the
        // failure came from the client itself and no server code exists.
        const std::string sqlState = state != nullptr ? state : "";
        PQclear(result);
        // The connection's status decides, not the SQLSTATE: a duplicate key leaves the connection
        // OK, so it throws with "23505" and lost false.
        const bool lost = PQstatus(connection) != CONNECTION_OK;
        throw PgError((lost ? "lost the database: " : "the database refused: ") + why, sqlState,
                      lost);
    }
};

std::string pgAddressProblem(const std::string& url) {
    if (url.starts_with("odbc:"))
        return "an odbc: data source needs the ODBC client of the Windows build; give a "
               "postgresql:// URL";
    char* why = nullptr;
    // Parses without connecting. A null return leaves an allocated message in `why`, or null when
    // memory ran out, and that message has to be freed here.
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &why);
    if (options != nullptr) {
        PQconninfoFree(options);
        return "";
    }
    std::string problem = trimmed(why != nullptr ? why : "out of memory");
    PQfreemem(why);
    return problem;
}

PgRows::PgRows(std::shared_ptr<const Result> result) : result_(std::move(result)) {}

int PgRows::count() const {
    return PQntuples(result_->result);
}

int PgRows::columns() const {
    return PQnfields(result_->result);
}

// SQL NULL and an empty string both read as "". The row must be below count() and the column below
// columns().
std::string PgRows::text(int row, int column) const {
    return PQgetvalue(result_->result, row, column);
}

long PgRows::changed() const {
    // For a command without a row count, such as BEGIN, libpq gives an empty string, which strtol
    // turns into 0.
    return std::strtol(PQcmdTuples(result_->result), nullptr, 10);
}

PgConnection::PgConnection(const PgAddress& address) : link_(std::make_unique<Link>()) {
    // Ours first: the URL's own settings, expanded from dbname, override them.
    const char* keys[] = {"connect_timeout", "tcp_user_timeout", "application_name", "dbname",
                          nullptr};
    const char* values[] = {kConnectSeconds, kTcpMilliseconds, "zn417", address.url.c_str(),
                            nullptr};
    // The final 1 makes libpq expand dbname as a connection string, and later keys win: a URL
    // ending in ?connect_timeout=20 waits up to 20 s, one without it keeps our 5.
    PGconn* connection = PQconnectdbParams(keys, values, 1);
    if (connection == nullptr) throw PgError("postgresql: out of memory", "", true);
    if (PQstatus(connection) != CONNECTION_OK) {
        std::string why = trimmed(PQerrorMessage(connection));
        // The handle is not yet in link_, so nothing else would free it. The message is copied
        // first because it belongs to the connection.
        PQfinish(connection);
        throw PgError("cannot reach the database: " + why, "", true);
    }
    // Without this, libpq prints the server's notices on stderr.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    link_->connection = connection;
}

PgConnection::~PgConnection() {
    PQfinish(link_->connection);
}

PgRows PgConnection::exec(std::string_view sql, const std::vector<std::string>& parameters) {
    std::vector<const char*> values;
    // Pointers borrowed from `parameters`, which outlive the blocking call. As zero-terminated
    // text, a value ends at its first zero byte. The types are left to the server to infer, and
    // the last argument 0 asks for text results.
    for (const auto& p : parameters) values.push_back(p.c_str());
    return link_->resultOf(PQexecParams(link_->connection, std::string(sql).c_str(),
                                        static_cast<int>(values.size()), nullptr, values.data(),
                                        nullptr, nullptr, 0));
}

PgRows PgConnection::execPrepared(const std::string& name, std::string_view sql,
                                  const std::vector<std::string>& parameters) {
    // The name alone is the key, so one name must stand for one SQL text on a connection. It is
    // noted only after the server accepted the statement; a refused one is prepared again next
    // time. A rollback does not drop prepared statements, so the set stays right after a failed
    // transaction.
    if (!link_->prepared.contains(name)) {
        link_->resultOf(
            PQprepare(link_->connection, name.c_str(), std::string(sql).c_str(), 0, nullptr));
        link_->prepared.insert(name);
    }
    std::vector<const char*> values;
    for (const auto& p : parameters) values.push_back(p.c_str());
    return link_->resultOf(PQexecPrepared(link_->connection, name.c_str(),
                                          static_cast<int>(values.size()), values.data(), nullptr,
                                          nullptr, 0));
}

// Reads libpq's own state without asking the server: a server that went away unnoticed shows up
// here only after a call has failed.
bool PgConnection::broken() const {
    return PQstatus(link_->connection) != CONNECTION_OK;
}

}  // namespace zn417
