#pragma once
// The line's PostgreSQL server as the production database, through the client this
// build has. Kept apart from openProductionDb so that a build without a client
// refuses the URL in one place.
#include <filesystem>
#include <memory>
#include <string>

#include "store/production_db.h"

namespace zn417 {

// The server at `url` (through the ODBC driver `odbcDriver` names, "" for the usual
// ones), its results waiting in `outbox` until it takes them; an empty `outbox` for
// reading only. Throws DbError when this build has no PostgreSQL client, or its client
// cannot read the URL.
[[nodiscard]] std::unique_ptr<ProductionDb> openPostgresDb(const std::string& url,
                                                           const std::string& odbcDriver,
                                                           const std::filesystem::path& outbox);

}  // namespace zn417
