// One SQL text for both clients: PostgreSQL's numbered parameters become ODBC's
// markers, the values bound in the order the markers appear.
#include "store/odbc_placeholders.h"

#include <gtest/gtest.h>

#include "store/production_db.h"

namespace zn417 {
namespace {

TEST(OdbcPlaceholders, NumberedParametersBecomeMarkersInTheOrderTheyAppear) {
    struct Case {
        const char* sql;
        std::size_t count;
        const char* expected;
        std::vector<std::size_t> order;
    };
    const Case cases[] = {
        {"SELECT 1", 0, "SELECT 1", {}},
        {"UPDATE t SET a = $2 WHERE b = $1", 2, "UPDATE t SET a = ? WHERE b = ?", {1, 0}},
        // a number used twice is bound twice
        {"SELECT $1::bigint, $1 + $10", 10, "SELECT ?::bigint, ? + ?", {0, 0, 9}},
        // quoted text and names keep their dollars; a '' inside stays inside
        {"SELECT '$1', 'it''s $2', \"$3\", $1", 1, "SELECT '$1', 'it''s $2', \"$3\", ?", {0}},
        {"SELECT $$ ", 0, "SELECT $$ ", {}},
    };
    for (const auto& c : cases) {
        const OdbcStatement statement = odbcStatementOf(c.sql, c.count);
        EXPECT_EQ(statement.sql, c.expected) << c.sql;
        EXPECT_EQ(statement.order, c.order) << c.sql;
    }
}

TEST(OdbcPlaceholders, AParameterThatWasNotGivenIsRefused) {
    for (const char* sql : {"SELECT $0", "SELECT $3", "SELECT $18446744073709551617"})
        EXPECT_THROW(odbcStatementOf(sql, 2), DbError) << sql;
}

}  // namespace
}  // namespace zn417
