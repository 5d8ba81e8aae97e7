#include "store/open_postgres_db.h"

#include "store/postgres_production_db.h"

namespace zn417 {

std::unique_ptr<ProductionDb> openPostgresDb(const std::string& url,
                                             const std::filesystem::path& outbox) {
    return std::make_unique<PostgresProductionDb>(url, outbox);
}

}  // namespace zn417
