// The production database of the window: opened from SetDbUrl at start-up (again at
// a start press after a failure), its state shown in the statistics frame.
#include "station/database_state_text.h"
#include "station/gui.h"
#include "store/console.h"
#include "store/open_production_db.h"

namespace zn417 {

std::string GUI::openDatabase() {
    const std::string url = ToolCfg.ReadCfgByName("SetDbUrl");
    if (url.empty() || database_) return "";
    try {
        database_ = openProductionDb(url, ToolCfg.ReadCfgByName("SetOdbcDriver"));
        consoleLine("database " + productionDbName(url));
        return "";
    } catch (const DbError& e) {
        return "database " + productionDbName(url) +
               " cannot take the results, nothing sent: " + e.what();
    }
}

void GUI::showDatabaseState() {
    const std::string text = database_ ? databaseStateText(database_->state()) : "";
    if (text == databaseShown_) return;
    databaseShown_ = text;
    view_.showDatabaseState(text);
}

}  // namespace zn417
