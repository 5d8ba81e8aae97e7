#include "store/open_postgres_db.h"

#include "store/pg_connection.h"
#include "store/postgres_production_db.h"

namespace zn417 {

std::unique_ptr<ProductionDb> openPostgresDb(const std::string& url, const std::string& odbcDriver,
                                             const std::filesystem::path& outbox) {
    // refused before anything opens when this build's client cannot read it
    if (std::string why = pgAddressProblem(url); !why.empty()) throw DbError(why);
    return std::make_unique<PostgresProductionDb>(PgAddress(url, odbcDriver), outbox);
}

}  // namespace zn417
