#pragma once
// PostgreSQL numbers its parameters ($1, $2, and a number may come again); ODBC
// marks each with '?' and binds them in the order they appear. One SQL text serves
// both: rewritten here once, the values then bound in that order.
#include <string>
#include <string_view>
#include <vector>

namespace zn417 {

struct OdbcStatement {
    std::string sql;                 // every $N outside quotes as ?
    std::vector<std::size_t> order;  // for each ?, the index (from 0) of its value
};

// Throws DbError for $0 or a number beyond `parameterCount`.
[[nodiscard]] OdbcStatement odbcStatementOf(std::string_view sql, std::size_t parameterCount);

}  // namespace zn417
