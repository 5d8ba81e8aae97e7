/*
 * Moves StoredResult objects into and out of the results table for a connection its caller has
 * locked. Writing and reading both rely on the one column order of resultColumnList(), with values
 * passed by position. An id already in the table is skipped on insertion, so storing a result
 * again is harmless.
 */
#include "store/sqlite_results.h"

#include "store/result_columns.h"

namespace zn417 {

namespace {

std::vector<StoredResult> readAll(SqliteStatement& select) {
    std::vector<StoredResult> results;
    while (select.step()) {
        std::array<std::string, kResultColumnCount> values;
        // Position i must be the i-th name of resultColumnList(), which both selects below use for
        // their columns.
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = select.text(static_cast<int>(i));
        results.push_back(storedResultOf(values));
    }
    return results;
}

// Builds one "?" per column, so three columns would give "?, ?, ?". Only a clash of ids is
// ignored; other constraint errors still throw.
std::string insertSql() {
    std::string placeholders;
    for (std::size_t i = 0; i < kResultColumnCount; ++i) placeholders += i == 0 ? "?" : ", ?";
    return "INSERT INTO results (" + resultColumnList() + ") VALUES (" + placeholders +
           ") ON CONFLICT (id) DO NOTHING";
}

bool insert(SqliteStatement& statement, const StoredResult& result) {
    const auto values = resultColumnValues(result);
    for (std::size_t i = 0; i < values.size(); ++i)
        statement.bind(static_cast<int>(i + 1), values[i]);
    // One changed row means the result was new, none that its id was already there.
    return statement.run() == 1;
}

}  // namespace

void addMissingResultColumns(SqliteFile& file) {
    for (auto column : kAddedResultColumns) {
        SqliteStatement present =
            file.prepare("SELECT 1 FROM pragma_table_info('results') WHERE name = ?");
        present.bind(1, column);
        // SQLite's ADD COLUMN has no "if not exists" and fails on a column that is there, hence
        // the lookup first.
        if (!present.step()) file.exec(addResultColumnSql(column, false));
    }
}

bool insertSqliteResult(SqliteFile& file, const StoredResult& result) {
    SqliteStatement statement = file.prepare(insertSql());
    return insert(statement, result);
}

void insertSqliteResults(SqliteFile& file, const std::vector<StoredResult>& results) {
    SqliteTransaction import(file);
    // Prepared once for the whole list; run() resets it, so each result can be bound anew.
    SqliteStatement statement = file.prepare(insertSql());
    for (const StoredResult& result : results) insert(statement, result);
    import.commit();
}

std::vector<StoredResult> sqliteResultsSince(SqliteFile& file, std::int64_t fromUtc,
                                             std::int64_t limit) {
    // Results of the same second are ordered by rowid, which keeps their order stable between
    // calls.
    SqliteStatement select = file.prepare("SELECT " + resultColumnList() +
                                          " FROM results WHERE at_utc >= ? "
                                          "ORDER BY at_utc, rowid LIMIT ?");
    select.bind(1, fromUtc).bind(2, limit);
    return readAll(select);
}

std::vector<StoredResult> oldestSqliteResults(SqliteFile& file, std::int64_t limit) {
    // Ordered by rowid alone, not by at_utc, so a wrong clock does not change which results come
    // first.
    SqliteStatement select =
        file.prepare("SELECT " + resultColumnList() + " FROM results ORDER BY rowid LIMIT ?");
    select.bind(1, limit);
    return readAll(select);
}

}  // namespace zn417
