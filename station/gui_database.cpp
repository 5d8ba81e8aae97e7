// The production database of the window: opened from SetDbUrl at start-up (again at
// a start press after a failure), its state shown in the statistics frame.
#include "device/failure_reason.h"
#include "station/database_state_text.h"
#include "station/gui.h"
#include "store/console.h"
#include "store/open_production_db.h"

namespace zn417 {

Failure GUI::openDatabase() {
    const std::string url = ToolCfg.ReadCfgByName("SetDbUrl");
    if (url.empty() || database_) return {};
    Failure why = caughtFailure(
        [&] { database_ = openProductionDb(url, ToolCfg.ReadCfgByName("SetOdbcDriver")); });
    if (why.failed())
        return Failure(FailureKind::database_unusable, {productionDbName(url), std::move(why)});
    consoleLine("database " + productionDbName(url));
    return {};
}

void GUI::showDatabaseState() {
    const std::string text = database_ ? databaseStateText(database_->state()) : "";
    if (text == databaseShown_) return;
    databaseShown_ = text;
    view_.showDatabaseState(text);
}

}  // namespace zn417
