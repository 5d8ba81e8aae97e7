// The ODBC client of PgConnection (the Windows build: the system's odbc32 and the
// psqlODBC driver a station installs; on Linux unixODBC with the same driver). Wide
// calls throughout, for the Unicode driver: our UTF-8 as UTF-16 both ways.
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <map>
#include <optional>

#include "store/odbc_connection_string.h"
#include "store/odbc_placeholders.h"
#include "store/pg_connection.h"
#include "store/utf16.h"

namespace zn417 {

// wide() reinterprets char16_t buffers as SQLWCHAR, and the byte lengths below count two bytes a
// unit, so a driver manager with 4-byte wide characters must not compile.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC's wide text is UTF-16");

namespace {

constexpr SQLULEN kLoginSeconds = 5;
constexpr const char* kDriverMissing = "IM002";  // no such data source or driver
constexpr const char* kInstallDriver =
    "install psqlODBC, the 64-bit PostgreSQL ODBC driver (postgresql.org, ODBC downloads: "
    "psqlodbc_x64.msi), or name the driver this station has in SetOdbcDriver";

// The pointer reaches into `text` itself, so it holds only while that string is neither resized
// nor destroyed. ODBC both reads from and writes to such buffers.
SQLWCHAR* wide(std::u16string& text) {
    return reinterpret_cast<SQLWCHAR*>(text.data());
}

// SQL_SUCCESS_WITH_INFO covers warnings and truncated data. SQL_NO_DATA is not a success here, so
// callers that expect it test for it themselves.
bool succeeded(SQLRETURN code) {
    return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

}  // namespace

struct OdbcDiagnostic {
    std::string state;  // of the first record
    std::string text;   // every record's message
};

// A statement handle, freed with its scope.
class OdbcStatementHandle {
  public:
    // When this throws, the destructor does not run, and there is no handle to free. The failure
    // counts as a lost connection.
    explicit OdbcStatementHandle(SQLHDBC connection) {
        if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_)))
            throw PgError("the ODBC driver gives no statement handle", "", true);
    }
    OdbcStatementHandle(const OdbcStatementHandle&) = delete;
    OdbcStatementHandle& operator=(const OdbcStatementHandle&) = delete;
    ~OdbcStatementHandle() { SQLFreeHandle(SQL_HANDLE_STMT, handle_); }
    SQLHSTMT handle() const { return handle_; }

  private:
    SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

namespace {

// The handle's diagnostic records; `secret` (a password) never reaches the text.
OdbcDiagnostic diagnosticOf(SQLSMALLINT type, SQLHANDLE handle, const std::string& secret) {
    OdbcDiagnostic diagnostic;
    // Stops at the first record that cannot be read, or after eight.
    for (SQLSMALLINT record = 1; record <= 8; ++record) {
        std::u16string state(6, u'\0');
        std::u16string message(1024, u'\0');
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!succeeded(SQLGetDiagRecW(type, handle, record, wide(state), &native, wide(message),
                                      static_cast<SQLSMALLINT>(message.size()), &length)))
            break;
        // The driver reports the full length even when it cut the message, so the length is
        // clipped to what the buffer holds besides its terminator: a message of 3000 units keeps
        // 1023.
        message.resize(std::min<std::size_t>(
            static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), message.size() - 1));
        // A state is five characters; the sixth unit was room for the terminating zero.
        state.resize(5);
        if (record == 1) diagnostic.state = utf8FromUtf16(state);
        std::string text = utf8FromUtf16(message);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (!text.empty()) diagnostic.text += (diagnostic.text.empty() ? "" : "; ") + text;
    }
    // Runs on the joined text, so that every record is covered. An empty secret is skipped: find
    // would match it at position 0 each time and the loop would not end.
    if (!secret.empty())
        for (std::size_t at; (at = diagnostic.text.find(secret)) != std::string::npos;)
            diagnostic.text.replace(at, secret.size(), "***");
    if (diagnostic.text.empty()) diagnostic.text = "no reason given by the ODBC driver";
    return diagnostic;
}

// No such data source or driver (IM002), one that does not load (IM003), or, from
// unixODBC, a driver name it does not know and so takes for a library's file.
bool driverMissing(const OdbcDiagnostic& why) {
    // 01000 is the general warning state, so it counts as a missing driver only together with the
    // message text.
    return why.state == kDriverMissing || why.state == "IM003" ||
           (why.state == "01000" && why.text.find("Can't open lib") != std::string::npos);
}

}  // namespace

// Every row is copied out as UTF-8 before the statement is closed, so a PgRows holds no ODBC
// handle and stays valid after the connection is gone.
struct PgRows::Result {
    std::vector<std::vector<std::string>> rows;
    int columns = 0;
    long changed = 0;
};

// The ODBC handles of one connection and the statements prepared on it. `password` has to be set
// before connect(), since a failed connect already puts the driver's words into an error text.
struct PgConnection::Link {
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    bool connected = false;
    bool lost = false;
    std::string password;  // kept out of every error text
    // Keeps the converted text beside its handle, because each run needs the parameter order
    // again. The handle cannot be copied or moved, hence the pointer.
    struct Prepared {
        std::unique_ptr<OdbcStatementHandle> statement;
        OdbcStatement text;
    };
    std::map<std::string, Prepared> prepared;

    // ODBC frees from the inside out: statements, the link, the connection handle, the
    // environment. This also runs when PgConnection's constructor throws, as link_ is complete by
    // then, so the null and `connected` checks cover a set-up that stopped half way.
    ~Link() {
        prepared.clear();
        if (connected) SQLDisconnect(connection);
        if (connection != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, connection);
        if (environment != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, environment);
    }

    // The driver's way to the server (SQLDriverConnect); the diagnostic when it fails.
    std::optional<OdbcDiagnostic> connect(const std::string& connectionString) {
        std::u16string text = utf16FromUtf8(connectionString);
        // SQL_DRIVER_NOPROMPT makes an incomplete connection string fail instead of opening a
        // dialog. After a failure the same handle can be tried again, which the constructor does
        // for the next driver.
        const SQLRETURN code = SQLDriverConnectW(connection, nullptr, wide(text),
                                                 static_cast<SQLSMALLINT>(text.size()), nullptr, 0,
                                                 nullptr, SQL_DRIVER_NOPROMPT);
        if (succeeded(code)) {
            connected = true;
            return std::nullopt;
        }
        return diagnosticOf(SQL_HANDLE_DBC, connection, password);
    }

    // Once `lost` is set it stays set, and the owner has to open a new connection. If the driver
    // cannot answer the attribute, the connection counts as alive.
    bool dead() const {
        if (lost || !connected) return true;
        SQLUINTEGER state = SQL_CD_FALSE;
        return succeeded(
                   SQLGetConnectAttrW(connection, SQL_ATTR_CONNECTION_DEAD, &state, 0, nullptr)) &&
               state == SQL_CD_TRUE;
    }

    // Turns the statement's diagnostic into a PgError. The records are read first, because the
    // next ODBC call on the handle replaces them. State 08S01, for example, sets `lost` by its
    // class, while 23505 leaves it to what dead() says.
    [[noreturn]] void fail(SQLHSTMT statement) {
        const OdbcDiagnostic why = diagnosticOf(SQL_HANDLE_STMT, statement, password);
        SQLFreeStmt(statement, SQL_CLOSE);  // a prepared statement runs again later
        // class 08: the link is gone; the driver may also just mark the connection dead
        lost = lost || why.state.starts_with("08") || dead();
        throw PgError((lost ? "lost the database: " : "the database refused: ") + why.text,
                      why.state, lost);
    }

    // Binds `values` in the order the ?s want them, runs and reads every row.
    PgRows run(SQLHSTMT statement, const OdbcStatement& text,
               const std::vector<std::string>& values, std::u16string* direct) {
        // `order` holds, for each ?, the index of its value: with order {1, 0, 1} and values {a,
        // b}, the three ?s are bound to b, a, b. A null `direct` runs what was prepared on the
        // handle.
        std::vector<std::u16string> wideValues;
        // SQLBindParameter stores addresses that are read only at execution. Without the reserve,
        // a growing vector would move its strings, and short ones, kept inside the string object,
        // would leave bound pointers dangling. `lengths` has its full size from the start for the
        // same reason.
        wideValues.reserve(text.order.size());
        std::vector<SQLLEN> lengths(text.order.size());
        for (std::size_t i = 0; i < text.order.size(); ++i) {
            if (text.order[i] >= values.size())
                throw DbError("statement wants more parameters than it was given");
            wideValues.push_back(utf16FromUtf8(values[text.order[i]]));
            auto& value = wideValues.back();
            // Lengths are in bytes, the column size in characters: "abc" gives 6 and 3. An empty
            // value has length 0 but declares a size of 1, because a size of zero may be refused.
            lengths[i] = static_cast<SQLLEN>(value.size() * sizeof(char16_t));
            if (!succeeded(SQLBindParameter(statement, static_cast<SQLUSMALLINT>(i + 1),
                                            SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                            std::max<SQLULEN>(value.size(), 1), 0, wide(value),
                                            lengths[i], &lengths[i])))
                fail(statement);
        }
        const SQLRETURN code =
            direct != nullptr
                ? SQLExecDirectW(statement, wide(*direct), static_cast<SQLINTEGER>(direct->size()))
                : SQLExecute(statement);
        // SQL_NO_DATA is how ODBC 3 reports an UPDATE or DELETE that matched no row. It is a
        // normal result with no columns to read.
        if (!succeeded(code) && code != SQL_NO_DATA) fail(statement);
        auto result = std::make_shared<PgRows::Result>();
        SQLLEN changed = 0;
        if (succeeded(SQLRowCount(statement, &changed))) result->changed = changed;
        SQLSMALLINT columns = 0;
        if (code != SQL_NO_DATA && !succeeded(SQLNumResultCols(statement, &columns)))
            fail(statement);
        result->columns = columns;
        // Statements without a result set have 0 columns and skip this. Columns are read in
        // ascending order, which drivers may require of SQLGetData.
        while (columns > 0) {
            const SQLRETURN fetched = SQLFetch(statement);
            if (fetched == SQL_NO_DATA) break;
            if (!succeeded(fetched)) fail(statement);
            auto& row = result->rows.emplace_back();
            for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column)
                row.push_back(columnText(statement, column));
        }
        // Closes the cursor but keeps the statement, so that a prepared handle can be executed
        // again.
        SQLFreeStmt(statement, SQL_CLOSE);
        return PgRows(std::move(result));
    }

    // A column as text, read in pieces of any length; NULL reads as "".
    std::string columnText(SQLHSTMT statement, SQLUSMALLINT column) {
        // Each call returns the next piece, and `length` gives the bytes that were left before it.
        // A text of 1200 units reports 2400 bytes and yields 511, then 1378 and yields 511, then
        // 356 and yields the last 178.
        std::u16string text;
        std::u16string piece(512, u'\0');
        for (;;) {
            SQLLEN length = 0;
            const SQLRETURN code =
                SQLGetData(statement, column, SQL_C_WCHAR, wide(piece),
                           static_cast<SQLLEN>(piece.size() * sizeof(char16_t)), &length);
            // SQL_NO_DATA ends a value whose last piece was not recognised as the last, as can
            // happen when the driver gives no total. NULL is told by the length, before the code
            // is judged.
            if (code == SQL_NO_DATA || length == SQL_NULL_DATA) break;
            if (!succeeded(code)) fail(statement);
            // a piece that did not hold the rest fills all but its terminating zero
            const std::size_t room = piece.size() - 1;
            const bool whole = code == SQL_SUCCESS && length != SQL_NO_TOTAL &&
                               static_cast<std::size_t>(length) / sizeof(char16_t) <= room;
            text.append(piece.data(),
                        whole ? static_cast<std::size_t>(length) / sizeof(char16_t) : room);
            if (whole) break;
        }
        return utf8FromUtf16(text);
    }
};

std::string pgAddressProblem(const std::string& url) {
    // Five is the length of "odbc:". Something other than spaces and semicolons must follow, so
    // "odbc: ;" is refused; whether the string works shows only when connecting.
    if (url.starts_with("odbc:"))
        return url.find_first_not_of(" ;", 5) == std::string::npos
                   ? "odbc: needs a connection string (odbc:DSN=NAME)"
                   : "";
    try {
        (void)pgUrlParts(url);  // the check: it throws for an address it cannot take
        return "";
    } catch (const DbError& error) {
        return error.what();
    }
}

PgRows::PgRows(std::shared_ptr<const Result> result) : result_(std::move(result)) {}

int PgRows::count() const {
    return static_cast<int>(result_->rows.size());
}

int PgRows::columns() const {
    return result_->columns;
}

std::string PgRows::text(int row, int column) const {
    // A row or column out of range, a negative one included, throws std::out_of_range.
    return result_->rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
}

long PgRows::changed() const {
    return result_->changed;
}

PgConnection::PgConnection(const PgAddress& address) : link_(std::make_unique<Link>()) {
    Link& link = *link_;
    // The order is ODBC's: the version must be set on the environment before a connection handle
    // is allocated from it. The chain stops at the first failure, and Link's destructor frees what
    // exists.
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &link.environment)) ||
        !succeeded(SQLSetEnvAttr(link.environment, SQL_ATTR_ODBC_VERSION,
                                 reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
        !succeeded(SQLAllocHandle(SQL_HANDLE_DBC, link.environment, &link.connection)))
        throw PgError("the ODBC driver manager gives no connection handle", "", true);
    // Takes effect only when set before the connection is made.
    SQLSetConnectAttrW(link.connection, SQL_ATTR_LOGIN_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(kLoginSeconds), 0);

    if (address.url.starts_with("odbc:")) {
        const std::string given = address.url.substr(5);
        // Read before connecting, so that even the first diagnostic is masked. "password" is
        // consulted only when "pwd" gives nothing.
        link.password = odbcValueOf(given, "pwd");
        if (link.password.empty()) link.password = odbcValueOf(given, "password");
        if (auto why = link.connect(odbcWithBounds(given))) {
            // A missing data source or driver is a matter of the station's set-up, so it is thrown
            // as not lost; any other failure to connect is thrown as lost.
            if (driverMissing(*why)) {
                const std::string dsn = odbcValueOf(given, "dsn");
                throw PgError("no ODBC data source \"" + dsn +
                                  "\" and no driver for it on this station (" + why->text +
                                  "): set the data source up in the ODBC administrator (64-bit), "
                                  "or " +
                                  kInstallDriver,
                              why->state, false);
            }
            throw PgError("cannot reach the database: " + why->text, why->state, true);
        }
        return;
    }

    // An address that cannot be parsed becomes a PgError that is not lost, so the constructor's
    // callers meet one error type and do not take it for an outage.
    const PgUrlParts parts = [&] {
        try {
            return pgUrlParts(address.url);
        } catch (const DbError& error) {
            throw PgError(error.what(), "", false);
        }
    }();
    link.password = parts.password;
    std::vector<std::string> drivers;
    if (!address.odbcDriver.empty())
        drivers.push_back(address.odbcDriver);
    else
        drivers.assign(kOdbcDrivers.begin(), kOdbcDrivers.end());
    // Only a missing driver leads on to the next name. A driver that loads but cannot connect ends
    // the search, so its reason is reported and not replaced by the "no ODBC driver" error below.
    for (const auto& driver : drivers) {
        const auto why = link.connect(odbcConnectionString(parts, driver));
        if (!why) return;
        if (!driverMissing(*why))
            throw PgError("cannot reach the database: " + why->text, why->state, true);
    }
    std::string named;
    // Two drivers A and B come out as "A" or "B", each in quotes.
    for (const auto& driver : drivers) named += (named.empty() ? "\"" : " or \"") + driver + "\"";
    throw PgError("no ODBC driver " + named + " on this station: " + kInstallDriver, kDriverMissing,
                  false);
}

// Defined here because destroying the unique_ptr needs the complete Link, which the header only
// declares.
PgConnection::~PgConnection() = default;

PgRows PgConnection::exec(std::string_view sql, const std::vector<std::string>& parameters) {
    // Uses a fresh handle for each call, freed on return or throw. The UTF-16 copy must be a
    // named, writable string, since run() passes its buffer to the driver.
    const OdbcStatement text = odbcStatementOf(sql, parameters.size());
    std::u16string direct = utf16FromUtf8(text.sql);
    OdbcStatementHandle statement(link_->connection);
    return link_->run(statement.handle(), text, parameters, &direct);
}

PgRows PgConnection::execPrepared(const std::string& name, std::string_view sql,
                                  const std::vector<std::string>& parameters) {
    // Looked up by name alone: after the first call `sql` is not read again, so a name must keep
    // one text. The entry is stored only once SQLPrepareW succeeded; on failure the local
    // `prepared` frees its handle and the next call starts over.
    auto found = link_->prepared.find(name);
    if (found == link_->prepared.end()) {
        Link::Prepared prepared{std::make_unique<OdbcStatementHandle>(link_->connection),
                                odbcStatementOf(sql, parameters.size())};
        std::u16string text = utf16FromUtf8(prepared.text.sql);
        if (!succeeded(SQLPrepareW(prepared.statement->handle(), wide(text),
                                   static_cast<SQLINTEGER>(text.size()))))
            link_->fail(prepared.statement->handle());
        found = link_->prepared.emplace(name, std::move(prepared)).first;
    }
    SQLHSTMT statement = found->second.statement->handle();
    // The bindings of the last run still point at buffers that ended with that run. They are
    // dropped before new ones are bound.
    SQLFreeStmt(statement, SQL_RESET_PARAMS);
    return link_->run(statement, found->second.text, parameters, nullptr);
}

bool PgConnection::broken() const {
    return link_->dead();
}

}  // namespace zn417
