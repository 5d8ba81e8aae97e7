/*
 * Rewrites numbered parameters as '?' in one pass and records which value each mark takes. With
 * two parameters, "$2, $1, $2" becomes "?, ?, ?" with order 1, 0, 1, so a repeated number is bound
 * again.
 */
#include "store/odbc_placeholders.h"

#include "store/production_db.h"

namespace zn417 {

OdbcStatement odbcStatementOf(std::string_view sql, std::size_t parameterCount) {
    OdbcStatement statement;
    statement.sql.reserve(sql.size());
    char quote = 0;  // inside '...' or "..." ('' and "" stay inside)
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote != 0) {
            // A doubled quote needs no case of its own: the first closes the text and the second
            // reopens it at once.
            if (c == quote) quote = 0;
            statement.sql.push_back(c);
            continue;
        }
        if (c == '\'' || c == '"') quote = c;
        const bool numbered =
            c == '$' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9';
        // A '$' without a digit after it is copied unchanged.
        if (!numbered) {
            statement.sql.push_back(c);
            continue;
        }
        std::size_t number = 0;
        while (i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
            number = number * 10 + static_cast<std::size_t>(sql[++i] - '0');
            // Stopping at the first excess keeps a long run of digits from overflowing; the check
            // below then throws.
            if (number > parameterCount) break;
        }
        if (number == 0 || number > parameterCount)
            throw DbError("statement names parameter $" + std::to_string(number) + " of " +
                          std::to_string(parameterCount));
        statement.sql.push_back('?');
        statement.order.push_back(number - 1);
    }
    return statement;
}

}  // namespace zn417
