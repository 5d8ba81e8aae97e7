// A build without a PostgreSQL client: the station's own SQLite file works, the line's
// server is refused with the reason and what works instead.
#include "store/open_postgres_db.h"

namespace zn417 {

std::unique_ptr<ProductionDb> openPostgresDb(const std::string& url, const std::string&,
                                             const std::filesystem::path&) {
    throw DbError("this zn417 was built without a PostgreSQL client; database \"" +
                  productionDbName(url) + "\" is not used (sqlite:PATH works)");
}

}  // namespace zn417
