#pragma once
// Which production database a station uses: the setting SetDbUrl or --db URL.
//   ""                   none (results go to record.txt and the trace only)
//   sqlite:              the station's own file zn417.db in the working folder
//   sqlite:PATH          the station's own file at PATH
//   postgresql://...     the line's server (also postgres://...); results wait in
//                        zn417_outbox.db in the working folder until it takes them
//   odbc:CONNECTION      the line's server through an ODBC data source the station's
//                        administrator set up (odbc:DSN=line), with the ODBC client
// `odbcDriver` (the setting SetOdbcDriver) names the ODBC driver a postgresql:// URL
// goes through, "" for the usual ones; the libpq client has no use for it.
#include <memory>
#include <string>

#include "store/production_db.h"

namespace zn417 {

inline constexpr const char* kDefaultSqliteFile = "zn417.db";
inline constexpr const char* kOutboxFile = "zn417_outbox.db";

// nullptr for ""; throws DbError for a URL of another kind, a file that cannot be
// used, or a build without a database.
[[nodiscard]] std::unique_ptr<ProductionDb> openProductionDb(const std::string& url,
                                                             const std::string& odbcDriver);

// The same database to read from only (`zn417 report`): a server without the outbox,
// a SQLite file only when it exists, so that reading creates nothing. Throws DbError
// as openProductionDb does, and for a missing file.
[[nodiscard]] std::unique_ptr<ProductionDb> openProductionDbToRead(const std::string& url,
                                                                   const std::string& odbcDriver);

}  // namespace zn417
