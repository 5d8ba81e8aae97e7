// `zn417 report` from the trace files of two stations and from a station's database:
// the HTML page and the same figures as JSON, and the mistakes it refuses without
// writing anything.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "cli_runner.h"
#include "store/open_production_db.h"

namespace zn417 {
namespace {

using test::ToolRun;
// Feeds `report` with burn results from two kinds of source, trace files and a SQLite database,
// and compares its JSON figures and HTML page with totals worked out by hand. SetUp writes two
// stations' traces, which share one chip so that figures must be joined across files. The database
// case fills its own file through the store's interface and closes it before the tool reads it.
// The last case goes through bad command lines and checks that no report or database file appears.
class ReportCli : public test::CliRunner {
  protected:
    void SetUp() override {
        CliRunner::SetUp();
        // A chip fails on st1 and succeeds on st2; a torn line from a power loss.
        std::ofstream(dir / "st1.jsonl")
            << line("2026-12-15T09:00:00+0100", "st1", "02:00:00:00:00:01", false,
                    "the two reads differ first at offset 0x1a00")
            << line("2026-12-15T09:01:00+0100", "st1", "02:00:00:00:00:02", true, "")
            << "{\"time\":\"2026-12-15T09:0\n";
        std::ofstream(dir / "st2.jsonl")
            << line("2026-12-15T09:30:00+0100", "st2", "02:00:00:00:00:01", true, "")
            << line("2026-12-16T10:00:00+0100", "st2", "02:00:00:00:00:03", false,
                    "the two reads differ first at offset 0x2400");
    }

    // Builds one trace line. Time, host, chip, result and reason vary; port, operation and phase
    // times are fixed, so differences in the figures come from the arguments.
    static std::string line(const std::string& time, const std::string& host,
                            const std::string& mac, bool success, const std::string& reason) {
        // The braces become a JSON object because each inner list is a pair that starts with a
        // string; ordered_json keeps the keys in the order written here.
        nlohmann::ordered_json object = {
            {"time", time},     {"host", host},
            {"port", "COM1"},   {"operation", "burn"},
            {"wifi_mac1", mac}, {"result", success ? "success" : "fail"},
            {"reason", reason}, {"phases", {{"sync", 0.2}, {"transfer", 2.5}}},
        };
        return object.dump() + "\n";
    }
};

TEST_F(ReportCli, WritesThePageAndPrintsTheSameFiguresAsJson) {
    ToolRun r = run({"report", "--trace", "st1.jsonl", "--trace", "st2.jsonl", "--out",
                     "report.html", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("1 line(s) of \"st1.jsonl\" are no result line"), std::string::npos)
        << r.err;
    const auto json = nlohmann::json::parse(r.out);
    // Two whole lines from each station make 4; the torn line is reported on standard error and
    // left out.
    EXPECT_EQ(json["burns"], 4);
    // Chips are told apart by MAC across both files: ...:01, :02 and :03. Chip :01 failed at 09:00
    // before its success at 09:30 and :03 failed, so :02 alone passed first time.
    EXPECT_EQ(json["first_pass_yield"]["line"]["chips"], 3);
    EXPECT_EQ(json["first_pass_yield"]["line"]["first_pass"], 1);
    // The two failures differ in their offsets, 0x1a00 and 0x2400, yet must fall under one reason
    // with count 2. The page shows that reason with the offset replaced by an ellipsis.
    ASSERT_EQ(json["failure_reasons"]["reasons"].size(), 1u);
    EXPECT_EQ(json["failure_reasons"]["reasons"][0]["count"], 2);
    EXPECT_EQ(json["failure_reasons"]["reasons"][0]["kind"], "reads_differ");
    // Trace files carry no pool, so the field is null rather than a set of zero counts.
    EXPECT_TRUE(json["mac_pool"].is_null());
    const std::string page = test::readText(dir / "report.html");
    EXPECT_NE(page.find("<title>ZN417 line report</title>"), std::string::npos);
    EXPECT_NE(page.find("the two reads differ first at offset …"), std::string::npos);

    ToolRun since = run({"report", "--trace", "st2.jsonl", "--since", "2026-12-16", "--json"});
    ASSERT_EQ(since.exit, 0) << since.err;
    EXPECT_EQ(nlohmann::json::parse(since.out)["burns"], 1);
}

// The station's SQLite file: results from --since on (a day on the stations' clocks,
// whatever their offsets), and the MAC pool's counts.
TEST_F(ReportCli, ReadsTheResultsAndTheMacPoolFromTheDatabase) {
    {
        auto db = openProductionDb("sqlite:" + (dir / "line.db").string(), "");
        // With --since 2026-12-16 the first is out and the other two are in. The second is the
        // telling one: 00:30+0100 is 23:30 UTC on the 15th, so a comparison in UTC would drop it
        // and give 1 instead of 2.
        const std::vector<std::pair<const char*, const char*>> results = {
            {"2026-12-15T23:30:00+0100", "02:00:00:00:00:01"},
            {"2026-12-16T00:30:00+0100", "02:00:00:00:00:02"},
            {"2026-12-16T09:00:00-0800", "02:00:00:00:00:03"}};
        for (const auto& [time, mac] : results) {
            StoredResult r;
            r.id = newResultId();
            // Filled by position, so a change in the order of the entry's fields must be followed
            // here.
            r.entry = {time, "st1", "COM1", "burn", "all", 0,  {}, "", mac,
                       true, "",    {},     "",     "",    "", "", ""};
            db->storeResult(r);
        }
        // Ten addresses from 02:00:00:00:01:00, clear of the chips' own MACs. One is confirmed and
        // one stays reserved, which leaves 10 - 2 = 8 free.
        db->addMacBlock(0x020000000100, 10);
        auto burned = db->reserveMac({"02:00:00:00:00:02", "st1", "COM1"});
        // The reservation is tested before it is dereferenced, so an empty pool fails the
        // assertion here.
        ASSERT_TRUE(burned && db->confirmMac(*burned, "02:00:00:00:00:02"));
        ASSERT_TRUE(db->reserveMac({"02:00:00:00:00:03", "st1", "COM1"}));
    }
    ToolRun r = run({"report", "--db", "sqlite:line.db", "--since", "2026-12-16", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["burns"], 2);
    EXPECT_EQ(json["mac_pool"],
              nlohmann::json({{"free", 8}, {"reserved", 1}, {"burned", 1}, {"quarantined", 0}}));
}

TEST_F(ReportCli, RefusesMistakesAndWritesNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // Other arguments are kept valid where possible, so that the named mistake is what stops the
    // run: st1.jsonl, for one, exists and is readable.
    const std::vector<Case> cases = {
        {{"report", "--trace", "st1.jsonl"}, "give --out FILE, --json or both"},
        {{"report", "--trace", "st1.jsonl", "--since", "15.12.2026", "--out", "report.html"},
         "--since \"15.12.2026\" is no date"},
        {{"report", "--trace", "st1.jsonl", "--until", "2026-12-15T08:30", "--json"},
         "--until \"2026-12-15T08:30\" is within an hour"},
        {{"report", "--trace", "missing.jsonl", "--out", "report.html"},
         "cannot read trace file \"missing.jsonl\""},
        {{"report", "--trace", "st1.jsonl", "--out", "no/such/folder/report.html"},
         "report not written"},
        {{"report", "--db", "sqlite:missing.db", "--out", "report.html"},
         "no database file \"missing.db\""},
        {{"report", "--db", "sqlite:", "--trace", "st1.jsonl", "--json"}, "not both"},
        {{"report", "--json"}, "give --db URL or --trace FILE"},
    };
    for (const Case& c : cases) {
        ToolRun r = run(c.args);
        EXPECT_EQ(r.exit, 2) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        // Standard output must stay empty even with --json, so a script cannot take part of a
        // report for a whole one.
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(std::filesystem::exists(dir / "report.html")) << c.error;
        // SQLite by default creates a database it is asked to open, so a mistyped name could
        // otherwise leave an empty file behind and report no burns.
        EXPECT_FALSE(std::filesystem::exists(dir / "missing.db")) << c.error;
    }
}

}  // namespace
}  // namespace zn417
