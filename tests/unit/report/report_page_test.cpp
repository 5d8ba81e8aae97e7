// The report page carries text from results (reasons, host names, ports), which is
// outside input: it must stay text in the tables and data in the script.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/html_text.h"
#include "report/line_figures.h"
#include "report/report_html.h"
#include "report/report_json.h"

namespace zn417 {
namespace {

const std::string kHostile = "</script><script>alert(1)</script><!-- <img src=x onerror=alert(2)>";
const std::string kHostileHost = "</SCRIPT>host&\"'\xE2\x80\xA8";

std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const std::size_t start = text.find(open);
    if (start == std::string::npos) return "";
    const std::size_t end = text.find(close, start + open.size());
    return text.substr(start + open.size(), end - start - open.size());
}

LineFigures hostileFigures(std::vector<StoredResult>& results) {
    StoredResult r;
    r.entry.time = "2026-12-15T09:00:00+0100";
    r.entry.host = kHostileHost;
    r.entry.port = "<b>COM1</b>";
    r.entry.operation = "burn";
    r.entry.reason = kHostile;
    r.entry.phases.transfer = 1.0;
    results.push_back(r);
    r.entry.success = true;
    results.push_back(r);
    return lineFiguresOf(results, MacPoolCounts{10, 1, 2, 0}, std::nullopt);
}

TEST(ReportPage, TextFromResultsCannotBreakOutOfTheTablesOrTheScript) {
    std::vector<StoredResult> results;
    const LineFigures figures = hostileFigures(results);
    const std::string page = reportHtml(figures, "2026-12-16T08:00:00+0100");

    // The page's own elements only: every script that opens is one of ours.
    std::size_t scripts = 0;
    for (std::size_t at = page.find("<script"); at != std::string::npos;
         at = page.find("<script", at + 1))
        ++scripts;
    EXPECT_EQ(scripts, 4u);  // error catch, data, uPlot, charts
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("</SCRIPT>"), std::string::npos);
    EXPECT_NE(page.find(htmlEscaped(kHostile)), std::string::npos);  // shown in the tables
    EXPECT_NE(page.find("&lt;/SCRIPT&gt;host&amp;&quot;&#39;"), std::string::npos);

    // The data block holds no markup, and reads back as the very figures.
    const std::string data =
        between(page, "<script type=\"application/json\" id=\"report-data\">", "</script>");
    EXPECT_EQ(data.find_first_of("<>&"), std::string::npos);
    EXPECT_EQ(data.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(nlohmann::ordered_json::parse(data), reportJson(figures));
}

// One file that opens with no network: nothing is loaded from anywhere.
TEST(ReportPage, LoadsNothingFromOutside) {
    StoredResult r;
    r.entry.time = "2026-12-15T09:00:00+0100";
    r.entry.operation = "burn";
    const std::string page =
        reportHtml(lineFiguresOf({r}, MacPoolCounts{}, std::nullopt), "2026-12-16T08:00:00+0100");
    for (const char* load : {" src=", " href=", "<link", "@import", "url("}) {
        EXPECT_EQ(page.find(load), std::string::npos) << load;
    }
    EXPECT_NE(page.find("uPlot"), std::string::npos);
    EXPECT_NE(page.find("Permission is hereby granted"), std::string::npos);  // its licence
}

TEST(ReportPage, JsonCarriesTheFiguresAndThePool) {
    std::vector<StoredResult> results;
    const auto json = reportJson(hostileFigures(results));
    EXPECT_EQ(json["burns"], 2);
    EXPECT_EQ(json["first_pass_yield"]["sockets"][0]["port"], "<b>COM1</b>");
    EXPECT_EQ(json["failure_reasons"]["reasons"][0]["example"], kHostile);
    EXPECT_EQ(json["mac_pool"]["free"], 10);
    EXPECT_EQ(json["phase_times"][0]["seconds"]["transfer"]["median"], 1.0);
    EXPECT_TRUE(reportJson(lineFiguresOf({}, std::nullopt, std::nullopt))["mac_pool"].is_null());
}

}  // namespace
}  // namespace zn417
