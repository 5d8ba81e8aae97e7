#pragma once
// One stored result as the columns of the table "results", in one order for both
// back ends and the outbox: every value as text (numbers in decimal), so that one
// list binds SQLite's statements and libpq's parameters alike.
#include <array>
#include <string>
#include <string_view>

#include "store/stored_result.h"

namespace zn417 {

inline constexpr std::size_t kResultColumnCount = 26;
extern const std::array<std::string_view, kResultColumnCount> kResultColumns;

// The columns added after the first tables were made: a table without them gains
// them in place, every row kept with '' in each.
inline constexpr std::array<std::string_view, 4> kAddedResultColumns = {
    "socket", "adapter", "rate_note", "failure_kind"};
// "ALTER TABLE results ADD COLUMN socket TEXT NOT NULL DEFAULT ''"; `ifNotExists` for
// PostgreSQL, which says so itself (SQLite asks pragma_table_info first).
[[nodiscard]] std::string addResultColumnSql(std::string_view column, bool ifNotExists);

// "id, at_utc, ..." for a SELECT or an INSERT.
[[nodiscard]] std::string resultColumnList();
// The column definitions of CREATE TABLE results, for both engines.
[[nodiscard]] std::string resultColumnDefinitions();

[[nodiscard]] std::array<std::string, kResultColumnCount> resultColumnValues(
    const StoredResult& result);
[[nodiscard]] StoredResult storedResultOf(
    const std::array<std::string, kResultColumnCount>& values);

}  // namespace zn417
