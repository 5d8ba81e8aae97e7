/*
 * Turns a database setting into the text an ODBC driver connects with; nothing here opens a
 * connection. A PostgreSQL URL goes through pgUrlParts, which splits, decodes and checks it, and
 * then through odbcConnectionString, which quotes the parts again for their new place. A
 * ready-made connection string goes through odbcWithBounds, which appends only missing keys.
 * odbcPairs is the one reader of such strings, and it undoes the brace doubling that odbcBraced
 * writes.
 */
#include "store/odbc_connection_string.h"

#include <algorithm>
#include <cctype>

#include "store/production_db.h"

namespace zn417 {

namespace {

// Read by psqlODBC's libpq: connect in 5 s, and on Linux give up on data the server
// does not acknowledge within 10 s (tcp_user_timeout also caps the keepalive probes).
constexpr const char* kLibpqBounds = "connect_timeout=5 tcp_user_timeout=10000";
// Probes on an idle link: Windows sends 10 before it calls a server dead, so an idle
// link to a server that vanished is found out within about 12 s.
constexpr const char* kKeepaliveSeconds = "2";
constexpr const char* kKeepaliveIntervalSeconds = "1";

// The lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char can hold.
std::string asciiLowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

int percentDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Errors carry `what`, the name of the part, and not the text itself, so a badly escaped password
// does not end up in a message.
std::string percentDecoded(std::string_view text, std::string_view what) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text, so a trailing "%4" gives -1 and is refused like a
        // wrong digit.
        const int high = i + 2 < text.size() ? percentDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? percentDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            throw DbError("the database URL's " + std::string(what) +
                          " has a broken %-escape (%XX, two hex digits, not %00)");
        // "%40" gives 4 * 16 + 0 = 64, which is '@'. The index then moves over the two digits, and
        // the loop's own step passes the '%'.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// 'value' as libpq's conninfo quotes it.
std::string libpqQuoted(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

void setPart(PgUrlParts& parts, const std::string& key, std::string value) {
    if (key == "host")
        parts.host = std::move(value);
    else if (key == "port")
        parts.port = std::move(value);
    else if (key == "user")
        parts.user = std::move(value);
    else if (key == "password")
        parts.password = std::move(value);
    else if (key == "dbname")
        parts.database = std::move(value);
    else if (key == "sslmode")
        parts.sslMode = std::move(value);
    else
        parts.libpqOptions.emplace_back(key, std::move(value));
}

// The keys a connection string sets, lower-cased; braced values skipped whole.
std::vector<std::pair<std::string, std::string>> odbcPairs(std::string_view connection) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t i = 0;
    while (i < connection.size()) {
        const std::size_t equals = connection.find('=', i);
        const std::size_t semicolon = connection.find(';', i);
        // A stretch without '=' before the next ';' is no pair and is skipped; with no ';' left
        // either, the scan ends.
        if (equals == std::string_view::npos || semicolon < equals) {
            if (semicolon == std::string_view::npos) break;
            i = semicolon + 1;
            continue;
        }
        std::string key = asciiLowered(connection.substr(i, equals - i));
        // A key of spaces only becomes empty here: erasing up to npos clears it, and on the next
        // line npos + 1 wraps to 0, which erases nothing more.
        key.erase(0, key.find_first_not_of(' '));
        key.erase(key.find_last_not_of(' ') + 1);
        std::string value;
        i = equals + 1;
        if (i < connection.size() && connection[i] == '{') {
            for (++i; i < connection.size(); ++i) {
                // A doubled "}}" stands for one '}' and a single one ends the value, so "{a}};b}"
                // reads as "a};b" and its ';' does not split the pair.
                if (connection[i] == '}') {
                    if (i + 1 < connection.size() && connection[i + 1] == '}') {
                        value.push_back('}');
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                value.push_back(connection[i]);
            }
            // Whatever stands between the closing brace and the next ';' is dropped.
            const std::size_t end = connection.find(';', i);
            i = end == std::string_view::npos ? connection.size() : end + 1;
        } else {
            const std::size_t end = connection.find(';', i);
            value = std::string(connection.substr(
                i, end == std::string_view::npos ? std::string_view::npos : end - i));
            i = end == std::string_view::npos ? connection.size() : end + 1;
        }
        // Repeated keys all stay, in the order given; odbcValueOf depends on that order to return
        // the first.
        pairs.emplace_back(std::move(key), std::move(value));
    }
    return pairs;
}

}  // namespace

PgUrlParts pgUrlParts(std::string_view url) {
    std::string_view rest;
    for (std::string_view scheme : {"postgresql://", "postgres://"})
        if (url.starts_with(scheme)) rest = url.substr(scheme.size());
    if (rest.data() == nullptr)
        throw DbError("a database URL starts with postgresql:// or postgres://");
    PgUrlParts parts;
    // The query is cut off first, so that a '/', '@' or ':' inside a setting is not taken for a
    // separator of the authority or path. Without a '?', substr up to npos keeps everything.
    const std::size_t queryAt = rest.find('?');
    std::string_view query = queryAt == std::string_view::npos ? "" : rest.substr(queryAt + 1);
    rest = rest.substr(0, queryAt);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos)
        parts.database = percentDecoded(rest.substr(slash + 1), "database name");
    // user:password@ up to the last '@', so that an '@' left unescaped in a password
    // does not end the user part
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view login = authority.substr(0, at);
        // The first ':' ends the user name, so a password may hold more of them: "ann:p:q@db1"
        // gives user "ann" and password "p:q". Splitting comes before decoding, so an escaped
        // "%3A" in a user name does not split it.
        const std::size_t colon = login.find(':');
        parts.user = percentDecoded(login.substr(0, colon), "user name");
        if (colon != std::string_view::npos)
            parts.password = percentDecoded(login.substr(colon + 1), "password");
        authority.remove_prefix(at + 1);
    }
    // host[:port], a bracketed IPv6 address as [::1]:5432
    std::size_t portColon = authority.rfind(':');
    // The last ':' of a bracketed address may belong to the address itself, so the port's colon is
    // looked for again right after ']'. In "[::1]:5432" the ']' is at 4 and the colon at 5, giving
    // host "::1" and port "5432".
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            throw DbError("the database URL's host has '[' without ']'");
        parts.host = std::string(authority.substr(1, close - 1));
        portColon = close + 1 < authority.size() && authority[close + 1] == ':'
                        ? close + 1
                        : std::string_view::npos;
        if (portColon == std::string_view::npos && close + 1 != authority.size())
            throw DbError("the database URL's host has text after ']'");
    } else {
        parts.host = percentDecoded(authority.substr(0, portColon), "host");
    }
    if (portColon != std::string_view::npos) {
        parts.port = std::string(authority.substr(portColon + 1));
        // The order matters: std::stoi throws its own exceptions on text without digits or a
        // number too large for int, so it runs only after the checks for one to five digits have
        // passed.
        if (parts.port.empty() || parts.port.size() > 5 ||
            !std::all_of(parts.port.begin(), parts.port.end(),
                         [](unsigned char c) { return std::isdigit(c); }) ||
            std::stoi(parts.port) < 1 || std::stoi(parts.port) > 65535)
            throw DbError("the database URL's port \"" + parts.port +
                          "\" is not a number from 1 to 65535");
    }
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
        if (pair.empty()) continue;
        // Only the first '=' separates, so a value may contain others: "options=-ca=b" gives the
        // value "-ca=b".
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            throw DbError("the database URL's setting \"" + std::string(pair) +
                          "\" has no value (key=value)");
        const std::string key = percentDecoded(pair.substr(0, equals), "setting name");
        setPart(parts, key,
                percentDecoded(pair.substr(equals + 1), key == "password" ? "password" : key));
    }
    // True for an empty value as well. That lets an unset sslmode pass, and it is why the
    // keepalive check below tests for empty separately.
    const auto plain = [](const std::string& value, auto allowed) {
        return std::all_of(value.begin(), value.end(),
                           [&](unsigned char c) { return allowed(c) != 0; });
    };
    // odbcConnectionString writes sslmode and the keepalive seconds without braces. Limiting them
    // to lower-case letters and '-', or to digits, is what keeps a ';' in them from starting
    // another key.
    if (!plain(parts.sslMode, [](unsigned char c) { return std::islower(c) || c == '-'; }))
        throw DbError("the database URL's sslmode \"" + parts.sslMode +
                      "\" is not one of "
                      "libpq's modes (disable, allow, prefer, require, verify-ca, verify-full)");
    for (const auto& [key, value] : parts.libpqOptions)
        if ((key == "keepalives_idle" || key == "keepalives_interval") &&
            (value.empty() || !plain(value, [](unsigned char c) { return std::isdigit(c); })))
            throw DbError("the database URL's " + key + " \"" + value + "\" is not seconds");
    return parts;
}

// "a}b" becomes "{a}}b}"; without the doubling, a reader would end the value at the first '}'.
std::string odbcBraced(std::string_view value) {
    std::string out = "{";
    for (char c : value) {
        out.push_back(c);
        if (c == '}') out.push_back('}');
    }
    return out + "}";
}

// Expects parts checked as pgUrlParts does, because sslMode and the keepalive values are inserted
// as they stand.
std::string odbcConnectionString(const PgUrlParts& parts, std::string_view driver) {
    // psqlODBC takes a braced value whole only for the password and pqopt (libpq's own
    // settings, which it hands on): the rest of the URL goes there, quoted as libpq
    // quotes. A key given both ways is refused by the driver, so each goes one way.
    std::string libpq;
    // Appends key='value' with a space between settings, for example "host='db1' port='5432'". An
    // empty value is left out altogether.
    const auto option = [&](std::string_view key, std::string_view value) {
        if (value.empty()) return;
        if (!libpq.empty()) libpq += " ";
        libpq += std::string(key) + "=" + libpqQuoted(value);
    };
    option("host", parts.host);
    option("port", parts.port);
    option("dbname", parts.database);
    option("user", parts.user);
    // ours first, so that the URL's own settings override them
    libpq += std::string(libpq.empty() ? "" : " ") + kLibpqBounds + " application_name=zn417";
    std::string keepalive = kKeepaliveSeconds;
    std::string keepaliveInterval = kKeepaliveIntervalSeconds;
    // The two keepalive settings replace the defaults and travel as the driver's own keys, not
    // inside pqopt. If one is repeated, the last value counts.
    for (const auto& [key, value] : parts.libpqOptions) {
        if (key == "keepalives_idle")
            keepalive = value;
        else if (key == "keepalives_interval")
            keepaliveInterval = value;
        else
            option(key, value);
    }
    // The libpq text is quoted twice, once per reader: a value a'} is first written 'a\'}' for
    // libpq, and then its brace is doubled for ODBC.
    std::string text = "Driver=" + odbcBraced(driver) + ";pqopt=" + odbcBraced(libpq) + ";";
    if (!parts.password.empty()) text += "Password=" + odbcBraced(parts.password) + ";";
    if (!parts.sslMode.empty()) text += "SSLmode=" + parts.sslMode + ";";
    return text + "KeepaliveTime=" + keepalive + ";KeepaliveInterval=" + keepaliveInterval + ";";
}

// Trailing ';' and spaces go first, so that each added key can bring its own leading ';'.
// "DSN=line; " becomes "DSN=line;pqopt={connect_timeout=5
// tcp_user_timeout=10000};KeepaliveTime=2;KeepaliveInterval=1;".
std::string odbcWithBounds(std::string_view given) {
    std::string text(given);
    while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
    const auto pairs = odbcPairs(given);
    const auto has = [&](std::string_view key) {
        return std::any_of(pairs.begin(), pairs.end(),
                           [&](const auto& p) { return p.first == key; });
    };
    // A pqopt already given stays untouched; the libpq bounds are not merged into it. The keys
    // compared here must be lower case, as odbcPairs returns them.
    if (!has("pqopt")) text += ";pqopt=" + odbcBraced(kLibpqBounds);
    if (!has("keepalivetime")) text += std::string(";KeepaliveTime=") + kKeepaliveSeconds;
    if (!has("keepaliveinterval"))
        text += std::string(";KeepaliveInterval=") + kKeepaliveIntervalSeconds;
    return text + ";";
}

// The first match wins, and the value comes back with its braces removed. A key set to nothing
// cannot be told from a missing one.
std::string odbcValueOf(std::string_view connection, std::string_view key) {
    const std::string wanted = asciiLowered(key);
    for (const auto& [k, value] : odbcPairs(connection))
        if (k == wanted) return value;
    return "";
}

}  // namespace zn417
