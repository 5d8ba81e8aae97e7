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
#include "app/cli/commands.h"
#include "report/line_figures.h"
#include "report/report_html.h"
#include "report/report_json.h"
#include "store/atomic_file.h"
#include "store/dltcfg.h"
#include "store/open_production_db.h"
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
    std::string out;
    bool json = false;
};

// Every result of the trace files; false (after saying why) when one cannot be read.
bool readResults(const std::vector<std::string>& files, std::vector<StoredResult>& results) {
    for (const std::string& file : files) {
        TraceFileResults read;
        try {
            read = readTraceFile(file);
        } catch (const std::exception& e) {
            errorLine(e.what());
            return false;
        }
        if (read.unreadable > 0) {
            errorLine(fmt::format("{} line(s) of \"{}\" are no result line and are left out",
                                  read.unreadable, file));
        }
        for (auto& result : read.results) results.push_back(std::move(result));
    }
    return true;
}

// The results from `since` on (wall clock) and the MAC pool's counts; false (after
// saying why) when the database cannot be read.
bool readDatabase(const std::string& url, std::optional<std::int64_t> since,
                  std::vector<StoredResult>& results, std::optional<MacPoolCounts>& pool) {
    // A station's clock is at most 14 h off UTC: a day earlier takes every result the
    // period may hold, and the figures select them exactly.
    constexpr std::int64_t kDay = 86400;
    const std::int64_t from = since ? std::max<std::int64_t>(0, *since - kDay) : 0;
    try {
        auto db = openProductionDbToRead(url);
        results =
            db->resultsSince(std::chrono::system_clock::time_point(std::chrono::seconds(from)));
        pool = db->macCounts();
    } catch (const std::exception& e) {
        errorLine("database \"" + productionDbName(url) + "\" not read: " + e.what());
        return false;
    }
    return true;
}

// --db, else --trace, else the setting SetDbUrl; "" with no source.
std::string databaseOf(const ReportOptions& o) {
    if (!o.db.empty() || !o.traces.empty()) return o.db;
    DLTCFG cfg(DLTCFG::LoadOnly{});
    return cfg.loadProblem().empty() ? cfg.ReadCfgByName("SetDbUrl") : std::string();
}

int runReport(const ReportOptions& o) {
    std::optional<std::int64_t> since;
    if (!o.since.empty()) {
        since = wallClockOf(o.since);
        if (!since) {
            errorLine("--since \"" + o.since +
                      "\" is no date: give YYYY-MM-DD or YYYY-MM-DDTHH:MM");
            return kExitUsage;
        }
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
    std::vector<StoredResult> results;
    std::optional<MacPoolCounts> pool;
    if (!(db.empty() ? readResults(o.traces, results) : readDatabase(db, since, results, pool)))
        return kExitUsage;
    const LineFigures figures = lineFiguresOf(results, pool, since);
    if (figures.unreadableTimes > 0) {
        errorLine(fmt::format("{} result(s) with a time that cannot be read are left out",
                              figures.unreadableTimes));
    }
    if (!o.out.empty()) {
        try {
            writeFileAtomically(utf8Path(o.out), reportHtml(figures, traceTimeNow()));
        } catch (const std::exception& e) {
            errorLine(std::string("report not written: ") + e.what());
            return kExitUsage;
        }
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
                       "YYYY-MM-DDTHH:MM");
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
