// `zn417 report`: the line report from the production trace files of the line's
// stations: one HTML file with charts that opens with no network (--out), and the same
// figures as JSON on standard output (--json) for the line's own systems.
#include <fmt/format.h>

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
#include "store/trace_line.h"
#include "store/trace_reading.h"
#include "store/utf8_path.h"

namespace zn417::cli {

namespace {

struct ReportOptions {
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
    std::vector<StoredResult> results;
    if (!readResults(o.traces, results)) return kExitUsage;
    const LineFigures figures = lineFiguresOf(results, std::nullopt, since);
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
    report->add_option("--trace", o->traces, "production trace file(s) of the line's stations")
        ->required();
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
