// `zn417 report`: the line report from the production database (the line's server or a
// station's file, with the MAC pool) or from the stations' trace files: one HTML file
// with charts that opens with no network (--out), and the same figures as JSON on
// standard output (--json) for the line's own systems.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/cli_output.h"
#include "app/cli/command_failure.h"
#include "app/cli/commands.h"
#include "device/failure_reason.h"
#include "report/line_figures.h"
#include "report/report_html.h"
#include "report/report_json.h"
#include "report/report_period.h"
#include "report/scratch_results.h"
#include "store/atomic_file.h"
#include "store/dltcfg.h"
#include "store/open_production_db.h"
#include "store/sqlite_production_db.h"
#include "store/trace_line.h"
#include "store/trace_reading.h"
#include "store/trace_time.h"
#include "store/utf8_path.h"

namespace zn417::cli {

namespace {

struct ReportOptions {
    std::string db;
    std::vector<std::string> traces;
    std::string since;
    std::string until;
    std::vector<std::string> stations;
    std::string out;
    bool json = false;
};

// The figures of the trace files' results, read a line at a time into a scratch
// database; nullopt (after saying why) when one cannot be read.
std::optional<LineFigures> traceFigures(const std::vector<std::string>& files,
                                        const ReportPeriod& period) {
    std::optional<LineFigures> figures;
    if (std::string why = failureReason([&] {
            ScratchResults scratch;
            for (const std::string& file : files) {
                const long unreadable =
                    forEachTraceResult(file, [&](StoredResult&& r) { scratch.add(std::move(r)); });
                if (unreadable > 0) {
                    errorLine(
                        fmt::format("{} line(s) of \"{}\" are no result line and are left out",
                                    unreadable, file));
                }
            }
            figures = lineFiguresOf(scratch.db(), period, std::nullopt);
        });
        !why.empty())
        errorLine(why);
    return figures;
}

// The figures of the database's results and its MAC pool's counts; nullopt (after
// saying why) when the database cannot be read.
std::optional<LineFigures> databaseFigures(const std::string& url, const std::string& odbcDriver,
                                           const ReportPeriod& period) {
    std::optional<LineFigures> figures;
    if (std::string why = failureReason([&] {
            auto db = openProductionDbToRead(url, odbcDriver);
            figures = lineFiguresOf(*db, period, db->macCounts());
        });
        !why.empty())
        errorLine("database \"" + productionDbName(url) + "\" not read: " + why);
    return figures;
}

// A wall-clock option's value into `value`; false (after saying why) when it is no date
// or no whole hour: the database sums the results by the hour.
bool dateOption(const char* name, const std::string& text, std::optional<std::int64_t>& value) {
    if (text.empty()) return true;
    value = wallClockOf(text);
    if (!value) {
        errorLine(std::string(name) + " \"" + text +
                  "\" is no date: give YYYY-MM-DD or YYYY-MM-DDTHH:00");
        return false;
    }
    if (*value % 3600 != 0) {
        errorLine(std::string(name) + " \"" + text +
                  "\" is within an hour: the report counts whole hours, give YYYY-MM-DDTHH:00");
        return false;
    }
    return true;
}

// The ODBC driver the settings name (SetOdbcDriver), "" for the usual ones.
std::string odbcDriverSetting() {
    DLTCFG cfg(DLTCFG::LoadOnly{});
    return cfg.loadProblem().empty() ? cfg.ReadCfgByName("SetOdbcDriver") : std::string();
}

// --db, else --trace, else the setting SetDbUrl; "" with no source.
std::string databaseOf(const ReportOptions& o) {
    if (!o.db.empty() || !o.traces.empty()) return o.db;
    DLTCFG cfg(DLTCFG::LoadOnly{});
    return cfg.loadProblem().empty() ? cfg.ReadCfgByName("SetDbUrl") : std::string();
}

int runReport(const ReportOptions& o) {
    ReportPeriod period;
    period.stations = o.stations;
    if (!dateOption("--since", o.since, period.since) ||
        !dateOption("--until", o.until, period.until))
        return kExitUsage;
    if (period.since && period.until && *period.until <= *period.since) {
        errorLine("report: --until \"" + o.until + "\" is not after --since \"" + o.since + "\"");
        return kExitUsage;
    }
    if (!o.db.empty() && !o.traces.empty()) {
        errorLine("report: give --db URL or --trace FILE..., not both");
        return kExitUsage;
    }
    const std::string db = databaseOf(o);
    if (db.empty() && o.traces.empty()) {
        errorLine("report: give --db URL or --trace FILE... (download_cfg.ini names no database)");
        return kExitUsage;
    }
    const std::optional<LineFigures> read = db.empty()
                                                ? traceFigures(o.traces, period)
                                                : databaseFigures(db, odbcDriverSetting(), period);
    if (!read) return kExitUsage;
    const LineFigures& figures = *read;
    if (figures.unreadableTimes > 0) {
        errorLine(fmt::format("{} result(s) with a time that cannot be read are left out",
                              figures.unreadableTimes));
    }
    if (!o.out.empty()) {
        if (std::string why = failureReason(
                [&] { writeFileAtomically(utf8Path(o.out), reportHtml(figures, traceTimeNow())); });
            !why.empty())
            refuse("report not written: " + why);
    }
    if (o.json) {
        ResultOutput io;
        io.line(reportJson(figures).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return kExitOk;
}

}  // namespace

void addReportCommand(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<ReportOptions>();
    auto* report = app.add_subcommand(
        "report",
        "the line report: first-pass yield per station and socket, failure reasons, chips per "
        "hour, phase times; as one HTML file with charts that needs no network, or as JSON");
    report->add_option("--db", o->db,
                       "the production database to read the results and the MAC pool from: "
                       "sqlite:[PATH] or postgresql://... Default: SetDbUrl in download_cfg.ini");
    report->add_option("--trace", o->traces,
                       "production trace file(s) of the line's stations, instead of a database");
    report->add_option("--since", o->since,
                       "only results from then on, on the stations' clocks: YYYY-MM-DD or "
                       "YYYY-MM-DDTHH:00");
    report->add_option("--until", o->until,
                       "only results before then, on the stations' clocks: YYYY-MM-DD (before "
                       "that day begins) or YYYY-MM-DDTHH:00");
    report->add_option("--station", o->stations,
                       "only the results of this station (its host name); repeat it for more");
    auto* out = report->add_option("--out", o->out, "the HTML file to write");
    auto* json = report->add_flag("--json", o->json, "print the figures as JSON");
    report->callback([o, out, json, &exitCode] {
        if (out->count() == 0 && json->count() == 0) {
            errorLine("report: give --out FILE, --json or both");
            exitCode = kExitUsage;
            return;
        }
        exitCode = runReport(*o);
    });
}

}  // namespace zn417::cli
