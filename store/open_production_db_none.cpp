// A build without a database (the Windows build: no SQLite or libpq for mingw in
// Debian): any database asked for is refused with the reason.
#include "store/open_production_db.h"

namespace zn417 {

std::unique_ptr<ProductionDb> openProductionDb(const std::string& url, const std::string&) {
    if (url.empty()) return nullptr;
    throw DbError("this zn417 was built without a database; database \"" + productionDbName(url) +
                  "\" is not used");
}

std::unique_ptr<ProductionDb> openProductionDbToRead(const std::string& url,
                                                     const std::string& odbcDriver) {
    return openProductionDb(url, odbcDriver);
}

}  // namespace zn417
