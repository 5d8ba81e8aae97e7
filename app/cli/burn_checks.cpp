/*
 * Decides whether a burn may start and, if so, builds the settings, plan, database, trace and MAC2
 * source it works with. The helpers that refuse print their own reason, so checkBurn mostly just
 * stops at the first refusal. Order matters: the options are laid over the loaded settings first,
 * and the plan, the XIP test and the trace follow from that merged copy. The database opens before
 * the trace and the MAC2 source, which both borrow it.
 */
#include "app/cli/burn_checks.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "app/cli/cli_output.h"
#include "app/cli/port_names.h"
#include "app/cli/up_front_checks.h"
#include "device/failure_reason.h"
#include "device/kept_areas.h"
#include "store/atomic_file.h"
#include "store/console.h"
#include "store/decimal_text.h"
#include "store/dltcfg.h"
#include "store/host_name.h"
#include "store/open_production_db.h"
#include "store/utf8_path.h"

namespace zn417::cli {

namespace {

// The refusal text in portsUsable spells out the same number, so the two have to change together.
constexpr std::size_t kMaxPorts = 64;
constexpr const char* kRecordFile = "record.txt";

bool imageUsable(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path image = utf8Path(name);
    // With an error_code a missing file is reported through ec instead of an exception, and so
    // ends in the message below.
    auto size = std::filesystem::file_size(image, ec);
    if (ec || !std::filesystem::is_regular_file(image, ec)) {
        errorLine("cannot read image \"" + name + "\"");
        return false;
    }
    if (size == 0) {
        errorLine("image \"" + name + "\" is empty");
        return false;
    }
    // A file can have a size and still deny reading, so it is opened once as a trial.
    if (!std::ifstream(image, std::ios::binary).is_open()) {
        errorLine("cannot open image \"" + name + "\"");
        return false;
    }
    return true;
}

// The settings keys of the areas --keep names.
std::optional<std::vector<std::string_view>> keptAreaKeys(const std::vector<std::string>& areas) {
    // An empty --keep list gives an empty vector, which is a valid answer; nullopt is kept for an
    // unknown area.
    std::vector<std::string_view> keys;
    for (const auto& area : areas) {
        auto key = keptAreaKey(area);
        if (!key) {
            errorLine("unknown area \"" + area +
                      "\" (bl, fota, rf, mac, pad, rom_boot, user_raw, main, fs)");
            return std::nullopt;
        }
        keys.push_back(*key);
    }
    return keys;
}

// A simulated chip count is enough without any --port. Of 65 ports the run is refused outright
// rather than cut to 64, and a port given twice is refused because two jobs would share one chip.
bool portsUsable(const BurnOptions& o) {
    if (o.ports.empty() && o.simulate == 0) {
        errorLine("no port given (--port PATH or --simulate N)");
        return false;
    }
    if (o.ports.size() > kMaxPorts) {
        errorLine("at most 64 ports");
        return false;
    }
    if (auto twice = repeatedPort(o.ports)) {
        errorLine(*twice + "; each chip may be burned by one job only");
        return false;
    }
    return true;
}

// Results must have somewhere to go before any chip is touched.
bool recordUsable() {
    // Only the attempt to resolve the target matters here: the result is dropped, and an empty
    // reason means it worked.
    const std::string why = failureReason([] { (void)resolveWriteTarget(kRecordFile); });
    if (!why.empty()) errorLine("record.txt: " + why);
    return why.empty();
}

// Judges the settings before taking a rate from them, so a settings problem is reported as such
// and no rate is returned.
std::optional<unsigned> usableRate(const DLTCFG& cfg, std::optional<unsigned> option) {
    if (const Failure why = settingsProblem(cfg); why.failed()) {
        errorLine(why.english());
        return std::nullopt;
    }
    return workingBaudrate(cfg, option);
}

// The options over the settings, as the window's controls set them.
void takeOptions(DLTCFG& cfg, const BurnOptions& o, const std::vector<std::string_view>& keys,
                 unsigned baud) {
    cfg.SetCfgByName("SetFWPath", o.image);
    // Any other mode, such as an empty one, leaves SetBurnAll as the settings file has it.
    if (o.mode == "xip") cfg.SetCfgByName("SetBurnAll", "1");
    if (o.mode == "all") cfg.SetCfgByName("SetBurnAll", "0");
    // Keys are only switched on, so an area the settings already keep stays kept when --keep does
    // not name it.
    for (auto key : keys) cfg.SetCfgByName(key, "1");
    // Writing the chosen rate back lets the plan, which is built from these settings, work from
    // the same rate as the rest of the burn.
    cfg.SetCfgByName("SetBaudrate", std::to_string(baud));
}

// Rules out verify with XIP first, then builds the plan and has it judged. Building can fail on
// the settings themselves, while burnPlanProblem looks at a plan that was built, hence two
// separate refusals.
std::optional<BurnPlan> usablePlan(const DLTCFG& cfg, bool verify, bool xip) {
    if (verify && xip) {
        errorLine(
            "--verify needs the full burn (--mode all): the XIP burn writes where the "
            "chip's firmware decides");
        return std::nullopt;
    }
    BurnPlan plan;
    if (std::string why = failureReason([&] { plan = burnPlanOf(cfg, verify); }); !why.empty()) {
        errorLine("settings unusable, nothing sent: " + why);
        return std::nullopt;
    }
    if (const Failure why = burnPlanProblem(plan); why.failed()) {
        errorLine(why.english());
        return std::nullopt;
    }
    return plan;
}

// The production database the results go to ("" for none); false when it cannot be used.
bool takeDatabase(const std::string& url, const std::string& odbcDriver,
                  std::unique_ptr<ProductionDb>& database) {
    const std::string why = failureReason([&] { database = openProductionDb(url, odbcDriver); });
    if (!why.empty())
        errorLine("database " + productionDbName(url) +
                  " cannot take the results, nothing sent: " + why);
    return why.empty();
}

// The trace of the burn into `file` ("" for none) and the database; false when
// they cannot be kept.
bool takeTrace(const std::string& file, const BurnPlan& plan, ProductionDb* database,
               std::optional<BurnTrace>& trace) {
    // With neither a file nor a database there is nothing to trace: the optional stays empty and
    // that counts as success.
    if (file.empty() && database == nullptr) return true;
    std::error_code status;
    auto kind = std::filesystem::status(utf8Path(file), status).type();
    // A file that does not exist yet is fine, but a directory or a device is refused.
    if (!file.empty() && kind != std::filesystem::file_type::not_found &&
        kind != std::filesystem::file_type::regular) {
        errorLine("trace file \"" + file + "\" is not a regular file");
        return false;
    }
    trace = burnTraceOf(file, plan);
    // A borrowed pointer: the CheckedBurn owns the database, and moving the CheckedBurn leaves the
    // database object where it is.
    trace->database = database;
    if (trace->failure.failed()) {
        errorLine("cannot read image for the trace: " + trace->failure.english());
        return false;
    }
    return true;
}

// The message names where XIP came from, the option or the settings file, since the operator may
// never have typed a mode.
bool keepFitsMode(const BurnOptions& o, bool xip) {
    if (xip && !o.keep.empty()) {
        errorLine(std::string("--keep applies to the full burn only, and this is an XIP burn (") +
                  (o.mode == "xip" ? "--mode xip" : "SetBurnAll = 1 in download_cfg.ini") +
                  "); add --mode all or leave --keep out");
        return false;
    }
    return true;
}

}  // namespace

std::optional<CheckedBurn> checkBurn(const BurnOptions& o) {
    if (!imageUsable(o.image)) return std::nullopt;
    const auto keys = keptAreaKeys(o.keep);
    if (!keys || !portsUsable(o) || !recordUsable()) return std::nullopt;

    CheckedBurn burn;
    burn.settings = std::make_unique<DLTCFG>(DLTCFG::LoadOnly{});
    DLTCFG& cfg = *burn.settings;
    const auto baud = usableRate(cfg, o.baud);
    if (!baud) return std::nullopt;
    burn.baud = *baud;
    takeOptions(cfg, o, *keys, burn.baud);
    // --trace, else the window's SetTraceFile setting when the file has one.
    const std::string traceFile = !o.trace.empty() ? o.trace : cfg.ReadCfgByName("SetTraceFile");
    // Read after the options went in, so --mode wins: with 1 in the file and --mode all, the value
    // is 0 here and the burn is full. Text that is no number counts as 0.
    const bool xip = parseDecimal(cfg.ReadCfgByName("SetBurnAll")).value_or(0) == 1;
    auto plan = usablePlan(cfg, o.verify, xip);
    if (!plan) return std::nullopt;
    burn.plan = std::move(*plan);
    // The option can only switch the fallback on; without it the plan keeps its own value.
    if (o.rateFallback) burn.plan.rateFallback = true;
    // --db, else the setting SetDbUrl; the database opens before any port does.
    const std::string dbUrl = !o.db.empty() ? o.db : cfg.ReadCfgByName("SetDbUrl");
    // The checks run left to right and stop at the first refusal, so a --keep that does not fit
    // the mode is refused before a database is opened. The trace comes last because it is handed
    // the opened database.
    if (!keepFitsMode(o, xip) ||
        !takeDatabase(dbUrl, cfg.ReadCfgByName("SetOdbcDriver"), burn.database) ||
        !takeTrace(traceFile, burn.plan, burn.database.get(), burn.trace))
        return std::nullopt;
    if (o.assignMac2) {
        // The database pointer is null when no database was given, so this check has to pass
        // before the source is built on it.
        if (const Failure why = mac2SourceProblem(burn.database.get()); why.failed()) {
            errorLine("--assign-mac2: " + why.english());
            return std::nullopt;
        }
        burn.mac2 = Mac2Source{burn.database.get(), stationHostName(), macLowWaterOf(cfg),
                               [](const std::string& text) { consoleWarning(text); }};
    }
    return burn;
}

}  // namespace zn417::cli
