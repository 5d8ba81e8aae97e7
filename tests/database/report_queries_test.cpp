// The line report's queries on both engines: the same figures from a SQLite file and
// from a PostgreSQL server as from the results at hand, rows streamed past the
// server's batches, and the prune that keeps a year of results.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "database_fixture.h"
#include "report/line_figures.h"
#include "report/report_json.h"
#include "report/scratch_results.h"
#include "store/report_summaries.h"
#include "store/sqlite_file.h"
#include "store/trace_time.h"

namespace zn417::test {
namespace {

using ReportQueriesTest = DatabaseTest;

// Two stations in two zones, retries at another socket and station, reasons with
// numbers and one of 6 KB, a chip without a name, phase times to the millisecond.
std::string noise(std::size_t size) {
    std::string text;
    std::uint32_t x = 12345;
    while (text.size() < size) {
        x = x * 1103515245u + 12345u;
        text += static_cast<char>('a' + (x >> 16) % 26);
    }
    return text;
}

std::vector<StoredResult> line() {
    std::vector<StoredResult> results;
    const std::int64_t start = *wallClockOf("2026-12-15T07:00");  // UTC
    for (int k = 0; k < 60; ++k) {
        const bool second = k % 3 == 0;
        const std::int64_t utc = start + k * 97 + (k >= 30 ? 7 * 3600 : 0);
        const std::int64_t wall = utc + (second ? 19800 : 3600);
        StoredResult r;
        r.id = fmt::format("r{}", k);
        r.entry.time =
            fmt::format("{}:{:02}{}", wallClockText(wall), wall % 60, second ? "+0530" : "+0100");
        r.entry.host = second ? "st2" : "st1";
        r.entry.port = fmt::format("COM{}", 1 + k % 4);
        r.entry.operation = "burn";
        r.entry.rate = k % 10 == 0 ? 460800 : 921600;
        r.entry.wifiMac1 = k % 13 == 0 ? "" : fmt::format("02:00:00:00:00:{:02x}", k % 45);
        r.entry.success = k % 4 != 1;
        if (!r.entry.success) r.entry.reason = fmt::format("block {} not acknowledged", k);
        // a reason that quotes a chip's endless reply (noise, which does not compress)
        // is kept all the same
        if (k == 5) r.entry.reason += " " + noise(6000);
        r.entry.phases = {0.25, k % 2 == 0 ? 0.0 : 1.5, 2.125, 20.0 + k * 0.011, 0.75, 3.5};
        results.push_back(r);
    }
    return results;
}

// The database's summaries, kept as the results arrive, give the figures of the same
// results summed at once, even when they arrive latest first (an outbox delivers a
// chip's first attempt after its retries).
TEST_P(ReportQueriesTest, GiveTheFiguresOfTheResultsAtHand) {
    const auto results = line();
    {
        auto db = open();
        for (auto r = results.rbegin(); r != results.rend(); ++r) db->storeResult(*r);
        ASSERT_TRUE(db->deliverWaiting(std::chrono::seconds(60))) << dbStateText(db->state());
    }
    auto db = open();
    struct Case {
        const char* name;
        ReportPeriod period;
    };
    const Case cases[] = {
        {"all", {}},
        {"since", {wallClockOf("2026-12-15T15:00"), std::nullopt, {}}},
        {"until, one station", {std::nullopt, wallClockOf("2026-12-15T09:00"), {"st1"}}},
    };
    ScratchResults atHand;
    for (const auto& r : results) atHand.add(r);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LineFigures expected = lineFiguresOf(atHand.db(), c.period, std::nullopt);
        const LineFigures got = lineFiguresOf(*db, c.period, std::nullopt);
        EXPECT_GT(got.burns, 0);
        EXPECT_EQ(reportJson(got).dump(1), reportJson(expected).dump(1));
    }
}

// A database made before the summaries, or with the failures summed per reason alone
// (report_reasons, kept by a trigger of its own), has them summed from its results when
// first opened, and kept from then on; the summary per reason alone goes.
TEST_P(ReportQueriesTest, ADatabaseOfAnOlderVersionIsSummedWhenFirstOpened) {
    for (const bool perReasonAlone : {false, true}) {
        SCOPED_TRACE(perReasonAlone ? "summed per reason alone" : "before the summaries");
        auto results = line();
        const StoredResult later = results.back();
        results.pop_back();
        {
            auto db = open();
            for (const auto& r : results) db->storeResult(r);
            ASSERT_TRUE(db->deliverWaiting(std::chrono::seconds(60))) << dbStateText(db->state());
        }
        std::vector<std::string> older = reportSummaryClearStatements();
        if (perReasonAlone) older.push_back("CREATE TABLE report_reasons (reason TEXT NOT NULL)");
        const std::string retired = kRetiredSummaryTrigger;
        if (GetParam() == Engine::sqlite) {
            older.push_back(std::string("DROP TRIGGER ") + kSummaryTrigger);
            if (perReasonAlone)
                older.push_back("CREATE TRIGGER " + retired +
                                " AFTER INSERT ON results BEGIN INSERT INTO report_reasons "
                                "VALUES (NEW.reason); END");
            SqliteFile file(dir_ / "zn417.db");
            for (const auto& statement : older) file.exec(statement);
        } else {
            older.push_back(std::string("DROP TRIGGER ") + kSummaryTrigger + " ON results");
            if (perReasonAlone) {
                older.push_back("CREATE FUNCTION " + retired +
                                "() RETURNS trigger LANGUAGE plpgsql AS $body$ BEGIN INSERT INTO "
                                "report_reasons VALUES (NEW.reason); RETURN NULL; END $body$");
                older.push_back("CREATE TRIGGER " + retired +
                                " AFTER INSERT ON results FOR EACH ROW EXECUTE FUNCTION " +
                                retired + "()");
            }
            execOnServer(older);
        }
        auto db = open();
        db->storeResult(later);
        ASSERT_TRUE(db->deliverWaiting(std::chrono::seconds(60))) << dbStateText(db->state());
        results.push_back(later);
        ScratchResults atHand;
        for (const auto& r : results) atHand.add(r);
        const LineFigures got = lineFiguresOf(*db, {}, std::nullopt);
        EXPECT_EQ(got.burns, static_cast<long>(results.size()));
        EXPECT_EQ(reportJson(got).dump(1),
                  reportJson(lineFiguresOf(atHand.db(), {}, std::nullopt)).dump(1));
        if (GetParam() == Engine::sqlite) {
            SqliteFile file(dir_ / "zn417.db");
            EXPECT_FALSE(
                file.prepare("SELECT 1 FROM sqlite_master WHERE name = 'report_reasons'").step());
        } else {
            EXPECT_ANY_THROW(execOnServer({"SELECT 1 FROM report_reasons"}));
        }
    }
}

TEST_P(ReportQueriesTest, RowsArriveInOrderPastTheServersBatches) {
    auto db = open();
    long rows = 0;
    long last = 0;
    db->readRows(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < CAST($1 AS "
        "INTEGER)) "
        "SELECT k, $2 FROM n ORDER BY k",
        {"25000", "x"}, [&](const std::vector<std::string>& row) {
            ++rows;
            const long k = std::stol(row.at(0));
            EXPECT_EQ(k, last + 1);
            last = k;
            EXPECT_EQ(row.at(1), "x");
        });
    EXPECT_EQ(rows, 25000);
}

// The figures after a prune are those of the results left: the summaries of the
// hours pruned go, a chip whose first attempt went has its next one as its first,
// and the day pruned in part has the phase times of its results left.
TEST_P(ReportQueriesTest, PruneDeletesOnlyTheResultsBeforeItsHour) {
    auto db = open();
    const auto results = line();
    for (const auto& r : results) db->storeResult(r);
    ASSERT_TRUE(db->deliverWaiting(std::chrono::seconds(60))) << dbStateText(db->state());
    // 14:00 on the stations' clocks: the morning's 30 results go (the last at 13:16
    // at +0530), the afternoon's (from 15:48 at +0100) stay
    EXPECT_EQ(db->pruneResults(*wallClockOf("2026-12-15T14:00")), 30u);
    EXPECT_EQ(db->pruneResults(*wallClockOf("2026-12-15T14:00")), 0u);
    const LineFigures left = lineFiguresOf(*db, {}, std::nullopt);
    EXPECT_EQ(left.burns, 30);
    EXPECT_EQ(
        reportJson(left).dump(),
        reportJson(lineFiguresOf(std::vector<StoredResult>(results.begin() + 30, results.end()),
                                 std::nullopt, std::nullopt))
            .dump());
}

INSTANTIATE_TEST_SUITE_P(BothEngines, ReportQueriesTest,
                         ::testing::Values(Engine::sqlite, Engine::postgres), engineName);

}  // namespace
}  // namespace zn417::test
