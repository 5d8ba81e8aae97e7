// `zn417 db prune --before DATE`: how a line keeps its production database to a size
// (a year of results, say): the results stored for before a day are deleted, and a
// SQLite file gives the space back.
#include <fmt/format.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/cli/cli_output.h"
#include "app/cli/command_failure.h"
#include "app/cli/commands.h"
#include "device/failure_reason.h"
#include "store/dltcfg.h"
#include "store/open_production_db.h"
#include "store/trace_time.h"

namespace zn417::cli {

namespace {

struct DbOptions {
    std::string db;
    std::string before;
};

int runPrune(const DbOptions& o) {
    // On the stations' clocks, as the report's period, and in whole hours, as the
    // database sums the results.
    const std::optional<std::int64_t> before = wallClockOf(o.before);
    if (!before || *before % 3600 != 0) {
        errorLine("--before \"" + o.before + "\" is no date: give YYYY-MM-DD or YYYY-MM-DDTHH:00");
        return kExitUsage;
    }
    const DLTCFG settings(DLTCFG::LoadOnly{});
    const std::string url = !o.db.empty() ? o.db : settings.ReadCfgByName("SetDbUrl");
    if (url.empty()) {
        errorLine("no database: give --db URL or set SetDbUrl in download_cfg.ini");
        return kExitUsage;
    }
    std::uint64_t deleted = 0;
    if (std::string why = failureReason([&] {
            // The database itself, not a station's outbox; a SQLite file that is not
            // there is not made.
            auto db = openProductionDbToRead(url, settings.ReadCfgByName("SetOdbcDriver"));
            deleted = db->pruneResults(*before);
        });
        !why.empty())
        throw CommandFailure(kExitDeviceFailure,
                             "database \"" + productionDbName(url) + "\" not pruned: " + why);
    ResultOutput().line(fmt::format("{} result(s) before {} deleted from {}", deleted,
                                    wallClockText(*before), productionDbName(url)));
    return kExitOk;
}

}  // namespace

void addDbCommands(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<DbOptions>();
    auto* db = app.add_subcommand("db", "the production database's upkeep");
    db->require_subcommand(1);
    auto* prune = db->add_subcommand(
        "prune",
        "delete the results stored for before a day (the MAC pool is kept); a SQLite file is "
        "compacted after (VACUUM)");
    prune
        ->add_option("--before", o->before,
                     "the first day (or hour) kept, on the stations' clocks: YYYY-MM-DD or "
                     "YYYY-MM-DDTHH:00")
        ->required();
    prune
        ->add_option("--db", o->db,
                     "the production database: sqlite:[PATH] or postgresql://... Default: "
                     "SetDbUrl in download_cfg.ini")
        ->type_name("URL");
    prune->callback([o, &exitCode] { exitCode = runPrune(*o); });
}

}  // namespace zn417::cli
