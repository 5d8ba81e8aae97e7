/*
 * Writes results into the table "results" and reads them back through prepared statements. Both
 * directions work by column position, so resultColumnList, resultColumnValues and storedResultOf
 * must keep one order. The two selects differ in filter and sort order; readAll turns the rows of
 * either into results.
 */
#include "store/sqlite_results.h"

#include "store/result_columns.h"

namespace zn417 {

namespace {

std::vector<StoredResult> readAll(SqliteStatement& select) {
    std::vector<StoredResult> results;
    while (select.step()) {
        std::array<std::string, kResultColumnCount> values;
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = select.text(static_cast<int>(i));
        results.push_back(storedResultOf(values));
    }
    return results;
}

}  // namespace

bool insertSqliteResult(SqliteFile& file, const StoredResult& result) {
    // One placeholder per column: three columns would give "?, ?, ?".
    std::string placeholders;
    for (std::size_t i = 0; i < kResultColumnCount; ++i) placeholders += i == 0 ? "?" : ", ?";
    SqliteStatement insert =
        file.prepare("INSERT INTO results (" + resultColumnList() + ") VALUES (" + placeholders +
                     ") ON CONFLICT (id) DO NOTHING");
    const auto values = resultColumnValues(result);
    // SQLite numbers parameters from 1 but result columns from 0, hence i + 1 here and plain i in
    // readAll.
    for (std::size_t i = 0; i < values.size(); ++i) insert.bind(static_cast<int>(i + 1), values[i]);
    return insert.run() == 1;
}

std::vector<StoredResult> sqliteResultsSince(SqliteFile& file, std::int64_t fromUtc,
                                             std::int64_t limit) {
    // Times are whole seconds, so several results can share one; rowid settles their order.
    SqliteStatement select = file.prepare("SELECT " + resultColumnList() +
                                          " FROM results WHERE at_utc >= ? "
                                          "ORDER BY at_utc, rowid LIMIT ?");
    select.bind(1, fromUtc).bind(2, limit);
    return readAll(select);
}

std::vector<StoredResult> oldestSqliteResults(SqliteFile& file, std::int64_t limit) {
    SqliteStatement select =
        file.prepare("SELECT " + resultColumnList() + " FROM results ORDER BY rowid LIMIT ?");
    select.bind(1, limit);
    return readAll(select);
}

}  // namespace zn417
