#pragma once
// The ODBC connection string for the line's server. A postgresql:// URL is read as
// libpq reads it (percent-decoded; host, port, user, password and dbname from the
// authority, the path or the query) and handed to psqlODBC key by key, each value
// braced, so that no character of a user name, password or database name can end
// a key or add one. An odbc: string (a data source the station's administrator set
// up) is taken as it is. Both get the bounds that keep a dead server from hanging
// the caller, for the keys they do not set themselves.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zn417 {

// The 64-bit psqlODBC driver as Windows names it, then as unixODBC does; the Unicode
// one, since the ANSI one refuses wide parameters.
inline constexpr std::array<const char*, 2> kOdbcDrivers = {"PostgreSQL Unicode(x64)",
                                                            "PostgreSQL Unicode"};

struct PgUrlParts {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::string database;
    std::string sslMode;
    // Other libpq settings of the query, handed to libpq inside psqlODBC.
    std::vector<std::pair<std::string, std::string>> libpqOptions;
};

// Throws DbError saying what is wrong with the URL (never naming its password).
[[nodiscard]] PgUrlParts pgUrlParts(std::string_view url);

// "{value}" with every "}" doubled: a value that may hold ';', '{', '}' or spaces.
[[nodiscard]] std::string odbcBraced(std::string_view value);

// The connection string for `parts` through `driver`.
[[nodiscard]] std::string odbcConnectionString(const PgUrlParts& parts, std::string_view driver);
// An administrator's connection string with our bounds for the keys it leaves out.
[[nodiscard]] std::string odbcWithBounds(std::string_view given);
// The value of `key` (any case) in a connection string, "" when it has none.
[[nodiscard]] std::string odbcValueOf(std::string_view connection, std::string_view key);

}  // namespace zn417
