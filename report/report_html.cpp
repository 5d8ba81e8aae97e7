/*
 * Renders the line's figures as one HTML string, built from top to bottom. The figures become
 * summary tiles, then cards holding a chart placeholder and, for some, a table. The same figures
 * follow as JSON in a script element, and after it come the scripts that draw the charts. Text
 * taken from results is escaped where it is put into markup, while titles, notes and finished
 * tables go in as they are. Helpers for a table return an empty string when there is nothing to
 * list, so their card keeps just its chart.
 */
#include "report/report_html.h"

#include <fmt/format.h>

#include <algorithm>

#include "report/html_text.h"
#include "report/page_assets.h"
#include "report/report_json.h"

namespace zn417 {

namespace {

// An upper bound: a line with five sockets gets five rows.
constexpr std::size_t kLowestSockets = 8;
// A difference of fractions, not a ratio: with the line at 0.95, sockets under 0.85 are marked.
constexpr double kLowBelowLine = 0.10;  // the charts draw such a socket red too

// Takes a fraction, not a percentage: 0.9608 becomes "96.1 %".
std::string percentText(double fraction) {
    return fmt::format("{:.1f} %", fraction * 100.0);
}

// An unset first time means there were no burns. When first is set, last is read without a check,
// so the two must be set together.
std::string periodText(const LineFigures& f) {
    if (!f.first) return f.since ? "no burns since " + wallClockText(*f.since) : "no burns";
    auto shown = [](std::int64_t t) {
        std::string text = wallClockText(t);
        // Index 10 is the character after a ten-character YYYY-MM-DD date; a space there reads
        // better than the separator. It relies on wallClockText giving more than ten characters.
        text[10] = ' ';
        return text;
    };
    std::string text = shown(*f.first) + " to " + shown(*f.last) + " (stations' clocks)";
    if (f.since) text += ", since " + shown(*f.since);
    return text;
}

// The label goes in unescaped, so pass literals. The value and detail are escaped because a detail
// may quote a failure reason from the results.
std::string tile(std::string_view label, const std::string& value, const std::string& detail) {
    return fmt::format(
        "<div class=\"tile\"><div class=\"label\">{}</div><div class=\"value\">{}</div>"
        "<div class=\"detail\">{}</div></div>\n",
        label, htmlEscaped(value), htmlEscaped(detail));
}

std::string tiles(const LineFigures& f) {
    const YieldCount& line = f.yield.line;
    std::string out = "<section class=\"tiles\">\n";
    // Without chips there is no yield to speak of, so the tile shows a dash rather than a
    // misleading percentage.
    out += tile("First-pass yield", line.chips > 0 ? percentText(line.yield()) : "-",
                fmt::format("{} of {} chips at their first attempt", line.firstPass, line.chips));
    // Failures are derived here: 120 burns with 114 succeeded show 6 failed. Succeeded must
    // therefore never exceed burns.
    out += tile("Burns", std::to_string(f.burns),
                fmt::format("{} succeeded, {} failed", f.succeeded, f.burns - f.succeeded));
    out += tile("Stations", std::to_string(f.yield.stations.size()),
                fmt::format("{} sockets", f.yield.sockets.size()));
    // The first entry is presented as the most frequent, so the list must arrive sorted by count,
    // highest first.
    const auto& reasons = f.failures.reasons;
    out += tile("Failures", std::to_string(f.failures.failures),
                reasons.empty() ? "none" : "most often: " + reasons.front().reason);
    // An unset pool means no production database was used. The tile is still written, with a dash,
    // which keeps it distinct from a pool with 0 addresses left.
    if (f.pool) {
        out += tile("MAC addresses left", std::to_string(f.pool->free),
                    fmt::format("{} burned, {} reserved, {} quarantined", f.pool->burned,
                                f.pool->reserved, f.pool->quarantined));
    } else {
        out += tile("MAC addresses left", "-", "no production database");
    }
    return out + "</section>\n";
}

// Nothing is escaped here: title, note and chartId must be plain literals, and `below` must be
// finished markup whose data was escaped by the table that made it. The chart div is left empty
// for the page's script, so chartId has to agree with the id that script uses.
std::string card(std::string_view title, std::string_view note, std::string_view chartId,
                 const std::string& below, bool wide) {
    return fmt::format(
        "<section class=\"card{}\"><h2>{}</h2><p class=\"note\">{}</p>"
        "<div class=\"chart\" id=\"{}\"></div>\n{}</section>\n",
        wide ? " wide" : "", title, note, chartId, below);
}

std::string lowestSocketsTable(const LineFigures& f) {
    // Sorted and cut as a copy, since the figures are const and the JSON written later still needs
    // the full list in its own order.
    std::vector<SocketYield> sockets = f.yield.sockets;
    if (sockets.empty()) return "";
    // Stable, so sockets with equal yields keep the order the figures gave them and the same input
    // gives the same table.
    std::stable_sort(sockets.begin(), sockets.end(), [](const auto& a, const auto& b) {
        return a.count.yield() < b.count.yield();
    });
    if (sockets.size() > kLowestSockets) sockets.resize(kLowestSockets);
    std::string out =
        "<table><tr><th>Station</th><th>Socket</th><th class=\"num\">Chips</th>"
        "<th class=\"num\">First pass</th><th class=\"num\">First-pass yield</th>"
        "<th class=\"num\">Rate</th><th class=\"num\">Rate lowered</th></tr>\n";
    // Measured from the whole line's yield, not from the sockets listed. For a line yield under
    // 0.10 the limit is negative, so no row is marked.
    const double low = f.yield.line.yield() - kLowBelowLine;
    for (const auto& s : sockets) {
        out += fmt::format(
            "<tr><td>{}</td><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>"
            "<td class=\"num{}\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td></tr>\n",
            htmlEscaped(s.host), htmlEscaped(s.port), s.count.chips, s.count.firstPass,
            s.count.yield() < low ? " low" : "", percentText(s.count.yield()), s.rate.latest,
            s.rate.lowered);
    }
    return out + "</table>\n";
}

// Shares are taken of p.failures, so a non-empty list of reasons must come with a failure count
// above zero.
std::string paretoTable(const FailurePareto& p) {
    if (p.reasons.empty()) return "";
    std::string out =
        "<table><tr><th class=\"num\">#</th><th>Reason</th><th class=\"num\">Failures</th>"
        "<th class=\"num\">Share</th><th class=\"num\">Cumulative</th><th>Latest as given</th>"
        "</tr>\n";
    long sum = 0;
    // Adds to the running sum as it writes, so rows must be written in display order and once
    // each. With 10 failures and counts of 5, 3 and 2, the cumulative column reads 50.0 %, 80.0 %,
    // 100.0 %. Reason and example are escaped; rank is not, as it is a number or "other".
    auto row = [&](const std::string& rank, const std::string& reason, long count,
                   const std::string& example) {
        sum += count;
        out += fmt::format(
            "<tr><td class=\"num\">{}</td><td class=\"reason\">{}</td><td class=\"num\">{}</td>"
            "<td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"example\">{}</td>"
            "</tr>\n",
            rank, htmlEscaped(reason), count, percentText(double(count) / p.failures),
            percentText(double(sum) / p.failures), htmlEscaped(example));
    };
    for (std::size_t k = 0; k < p.reasons.size(); ++k) {
        row(std::to_string(k + 1), p.reasons[k].reason, p.reasons[k].count, p.reasons[k].example);
    }
    // The reasons not listed singly share one last row, which lets the cumulative share reach 100
    // % when the listed and other counts add up to p.failures.
    if (p.otherFailures > 0) {
        row("other", fmt::format("{} other reasons", p.otherReasons), p.otherFailures, "");
    }
    return out + "</table>\n";
}

// Headings come from kPhaseNames and cells from each station's phases, matched by position alone.
// Both must have the same length and order, or times end up under the wrong heading.
std::string phasesTable(const std::vector<StationPhases>& stations) {
    if (stations.empty()) return "";
    std::string out = "<table><tr><th>Station</th><th class=\"num\">Burns</th>";
    for (std::string_view name : kPhaseNames) out += fmt::format("<th class=\"num\">{}</th>", name);
    out += "</tr>\n";
    for (const auto& s : stations) {
        out +=
            fmt::format("<tr><td>{}</td><td class=\"num\">{}</td>", htmlEscaped(s.host), s.burns);
        for (const PhaseSpread& p : s.phases) {
            // A phase with no samples has no median, and 0.00 would look like a very quick one.
            out += p.count == 0
                       ? std::string("<td class=\"num\">-</td>")
                       : fmt::format("<td class=\"num\">{:.2f} / {:.2f}</td>", p.median, p.p95);
        }
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

std::string poolTable(const std::optional<MacPoolCounts>& pool) {
    if (!pool) return "";
    // The four states are taken to make up the whole pool. A further state would have to be added
    // here as well as to the rows, or the shares would be wrong.
    const std::uint64_t total = pool->free + pool->reserved + pool->burned + pool->quarantined;
    std::string out =
        "<table><tr><th>State</th><th class=\"num\">Addresses</th><th class=\"num\">Share</th>"
        "</tr>\n";
    const std::pair<const char*, std::uint64_t> rows[] = {{"free (left)", pool->free},
                                                          {"reserved", pool->reserved},
                                                          {"burned", pool->burned},
                                                          {"quarantined", pool->quarantined}};
    for (const auto& [state, count] : rows) {
        // An empty pool gives a dash instead of a division by zero. Otherwise 600 free of 1000
        // gives "60.0 %".
        out += fmt::format(
            "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td></tr>\n", state,
            count, total == 0 ? "-" : percentText(double(count) / double(total)));
    }
    return out + "</table>\n";
}

// The order of the calls is the order of the cards on the page. Cards given an empty string have a
// chart but no table.
std::string sections(const LineFigures& f) {
    std::string out;
    out += card("First-pass yield per station",
                "Chips whose first attempt succeeded; the dashed line is the whole line's yield.",
                "chart-stations", "", false);
    out += card("MAC pool", "The second Wi-Fi MAC addresses of the production database's pool.",
                "chart-pool", poolTable(f.pool), false);
    // The 10 points in this note are plain text: change kLowBelowLine and the note must change
    // with it. The orange step at 3 points has no counterpart in the table, which marks the lower
    // limit alone.
    out += card("First-pass yield per socket",
                "A worn socket shows as the low bar among its neighbours: orange more than 3, "
                "red more than 10 points below the line's yield. The table gives the lowest, "
                "with the rate of each one's latest burn and how many of its burns were burned "
                "at a lower rate than asked.",
                "chart-sockets", lowestSocketsTable(f), true);
    out += card("Failure reasons",
                "Every failed burn, reasons counted with their numbers, addresses and file names "
                "taken out; the line is the cumulative share.",
                "chart-pareto", paretoTable(f.failures), true);
    out += card("Chips per hour", "Burns that ended in each hour of the stations' clocks.",
                "chart-hours", "", true);
    out += card("Phase times per station",
                "Seconds per chip over successful burns: the chart shows the whole burn, the "
                "table each phase as median / 95th percentile.",
                "chart-phases", phasesTable(f.phases), true);
    return out;
}

// The licence is escaped because a pre element still parses markup: an unescaped "<" in an address
// or notice could be taken for a tag.
std::string footer() {
    return fmt::format(
        "<footer>Made by zn417 report. Charts drawn with uPlot, inlined under its licence:"
        "<details><summary>uPlot licence</summary><pre>{}</pre></details></footer>\n",
        htmlEscaped(page_assets::uplotLicence()));
}

}  // namespace

std::string reportHtml(const LineFigures& figures, const std::string& generatedAt) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>ZN417 line report</title>\n<script>";
    // First script in the head, so it has run before the browser reaches the scripts further down.
    page += page_assets::errorCatchScript();
    page += "</script>\n<style>";
    page += page_assets::uplotStyle();
    page += "</style>\n<style>";
    // Placed after uPlot's style so that, between rules of equal weight, the page's own wins.
    page += page_assets::pageStyle();
    page += "</style>\n</head>\n<body>\n<header class=\"top\"><h1>ZN417 line report</h1>";
    page += fmt::format("<div class=\"period\">{} &middot; made {}</div></header>\n<main>\n",
                        htmlEscaped(periodText(figures)), htmlEscaped(generatedAt));
    // The chart divs must stand before the scripts below, because an inline script runs as soon as
    // the parser reaches it and can't find elements that come later.
    page += tiles(figures) + sections(figures) + "</main>\n" + footer();
    // The JSON type keeps the browser from running this block as code. It stands ahead of the
    // chart script so that the data is there when that script runs.
    page += "<script type=\"application/json\" id=\"report-data\">";
    // Goes through scriptJson rather than htmlEscaped: browsers don't decode entities inside a
    // script element, so escaped quotes would break the JSON.
    page += scriptJson(reportJson(figures));
    page += "</script>\n<script>";
    // The library has to be loaded before the chart script that uses it.
    page += page_assets::uplotScript();
    page += "</script>\n<script>";
    page += page_assets::chartsScript();
    page += "</script>\n</body>\n</html>\n";
    return page;
}

}  // namespace zn417
