/*
 * Picks the database back end from the URL's prefix and opens it either for production or for
 * reading only. The two entry points differ in the outbox handed to a server and in the check that
 * a SQLite file exists; the rest they share.
 */
#include "store/open_production_db.h"

#include <filesystem>

#include "store/open_postgres_db.h"
#include "store/sqlite_production_db.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {

bool isPostgresUrl(const std::string& url) {
    return url.starts_with("postgresql://") || url.starts_with("postgres://") ||
           url.starts_with("odbc:");
}

std::string sqliteFileOf(const std::string& url) {
    // 7 is the length of "sqlite:", so callers must have checked that prefix.
    const std::string file = url.substr(7);
    return file.empty() ? kDefaultSqliteFile : file;
}

}  // namespace

std::unique_ptr<ProductionDb> openProductionDb(const std::string& url,
                                               const std::string& odbcDriver) {
    if (url.empty()) return nullptr;
    if (url.starts_with("sqlite:"))
        return std::make_unique<SqliteProductionDb>(utf8Path(sqliteFileOf(url)));
    if (isPostgresUrl(url)) return openPostgresDb(url, odbcDriver, utf8Path(kOutboxFile));
    throw DbError("database \"" + productionDbName(url) +
                  "\" is neither sqlite:PATH, a postgresql:// URL nor odbc:CONNECTION");
}

std::unique_ptr<ProductionDb> openProductionDbToRead(const std::string& url,
                                                     const std::string& odbcDriver) {
    // Checked before the shared open below, which makes no such test.
    if (url.starts_with("sqlite:") && !std::filesystem::exists(utf8Path(sqliteFileOf(url))))
        throw DbError("no database file \"" + sqliteFileOf(url) + "\"");
    if (isPostgresUrl(url)) return openPostgresDb(url, odbcDriver, "");
    // Leaves the existing SQLite file, the empty URL (nullptr) and the refusal of unknown kinds to
    // the normal open.
    return openProductionDb(url, odbcDriver);
}

}  // namespace zn417
