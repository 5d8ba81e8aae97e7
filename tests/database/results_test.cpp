// Results on both back ends: stored once whatever the number of deliveries, read
// back whole, selected by time across time zones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database_fixture.h"
#include "store/sqlite_file.h"

namespace zn417::test {
namespace {

using ResultsTest = DatabaseTest;

// Each result made here is the same failed burn apart from id and time, so the tests tell their
// rows apart by those two alone.
StoredResult resultAt(const std::string& id, const std::string& time) {
    StoredResult r;
    r.id = id;
    // The values are matched to the entry's fields by position: a field added in the middle of the
    // entry shifts all that follow it here.
    r.entry = {time,
               "station-1",
               "COM3",
               "burn",
               "all",
               921600,
               {"/fw/app.bin", 123456, std::string(64, 'a')},
               "0x1540c8",
               "02:00:00:00:00:01",
               false,
               // a reason quoting a chip's bytes that are no UTF-8
               "unexpected reply \xff\xfe",
               {0.5, 1.25, 2.0, 30.125, 1.5, 0.0},
               "",
               "00:11:22:00:00:07",
               "1-2.3",
               "0403:6001 A50285BI",
               "rate switch not confirmed at 1500000",
               // stored by its name, not read again from the reason (which reads as other)
               FailureKind::no_register_value};
    return r;
}

// The id alone decides what counts as the same result: three calls with two ids must leave two
// rows. The first row is then compared field by field with what was stored.
TEST_P(ResultsTest, AResultDeliveredTwiceIsStoredOnceAndReadBackWhole) {
    auto db = open();
    const StoredResult result = resultAt("id-1", "2026-12-15T11:40:02+0100");
    db->storeResult(result);
    db->storeResult(result);  // a retry after a lost answer
    db->storeResult(resultAt("id-2", "2026-12-15T12:40:02+0100"));
    // Storing may only queue a result, so the test waits up to 60 seconds for delivery before it
    // reads; on failure the message shows the database's state.
    ASSERT_TRUE(db->deliverWaiting(std::chrono::seconds(60))) << dbStateText(db->state());

    // Read through a newly opened database, so the rows have to come from storage and not from
    // what `db` holds in memory.
    const auto all = open()->resultsSince({});
    ASSERT_EQ(all.size(), 2u);
    // Rows come oldest first: id-1 is at 10:40:02 UTC and id-2 an hour later.
    const StoredResult& back = all[0];
    EXPECT_EQ(back.id, "id-1");
    EXPECT_EQ(back.entry.time, result.entry.time);
    EXPECT_EQ(back.entry.rate, 921600u);
    EXPECT_EQ(back.entry.image.size, 123456u);
    EXPECT_EQ(back.entry.image.sha256, result.entry.image.sha256);
    EXPECT_EQ(back.entry.jedec, "0x1540c8");
    EXPECT_EQ(back.entry.wifiMac1, "02:00:00:00:00:01");
    EXPECT_EQ(back.entry.wifiMac2, "00:11:22:00:00:07");
    EXPECT_FALSE(back.entry.success);
    // Each of the two bytes that are no UTF-8 comes back as one question mark, so this field is
    // compared with a literal and not with what was stored.
    EXPECT_EQ(back.entry.reason, "unexpected reply ??");
    EXPECT_DOUBLE_EQ(back.entry.phases.transfer, 30.125);
    EXPECT_DOUBLE_EQ(back.entry.phases.backup, 1.25);
    EXPECT_EQ(back.entry.port, "COM3");
    EXPECT_EQ(back.entry.socket, "1-2.3");
    EXPECT_EQ(back.entry.adapter, "0403:6001 A50285BI");
    EXPECT_EQ(back.entry.rateNote, "rate switch not confirmed at 1500000");
    EXPECT_EQ(back.entry.failureKind, FailureKind::no_register_value);
}

// The table as it was before results named their socket and adapter, with one row.
const std::vector<std::string> kResultsBeforeSockets = {
    "CREATE TABLE results (id TEXT PRIMARY KEY, at_utc BIGINT NOT NULL, local_time TEXT NOT "
    "NULL, host TEXT NOT NULL, port TEXT NOT NULL, operation TEXT NOT NULL, mode TEXT NOT NULL, "
    "rate INTEGER NOT NULL, image_path TEXT NOT NULL, image_size BIGINT NOT NULL, image_sha256 "
    "TEXT NOT NULL, jedec TEXT NOT NULL, wifi_mac1 TEXT NOT NULL, wifi_mac2 TEXT NOT NULL, "
    "success INTEGER NOT NULL, reason TEXT NOT NULL, sync_s DOUBLE PRECISION NOT NULL, backup_s "
    "DOUBLE PRECISION NOT NULL, erase_s DOUBLE PRECISION NOT NULL, transfer_s DOUBLE PRECISION "
    "NOT NULL, restore_s DOUBLE PRECISION NOT NULL, verify_s DOUBLE PRECISION NOT NULL)",
};

// A failed result of that layout: its kind is the one its reason reads as.
std::string oldRow(const std::string& id, const std::string& port, const std::string& reason) {
    // The INSERT names no columns, so the values must fill all 22 of the old table in its order.
    // 1797331202 is 10:40:02 UTC, the same moment as the local time beside it. The id's last
    // character ends the MAC, so old-1 gets 02:00:00:00:00:01. The texts go in unescaped and must
    // hold no single quote.
    return "INSERT INTO results VALUES ('" + id + "', 1797331202, '2026-12-15T11:40:02+0100', " +
           "'station-1', '" + port + "', 'burn', 'all', 921600, '/fw/app.bin', 123456, '', " +
           "'0x1540c8', '02:00:00:00:00:0" + id.back() + "', '', 0, '" + reason +
           "', 0, 0, 0, 30, 0, 0)";
}

// The old table is made before the first `open()`, which therefore meets a layout without socket,
// adapter and failure kind. Old rows must come out with their port as the socket and an empty
// adapter, and a new result must fit into the same table.
TEST_P(ResultsTest,
       AResultsTableMadeBeforeSocketsGainsTheColumnsKeepingEveryRowWithItsFailureKind) {
    if (GetParam() == Engine::sqlite) {
        SqliteFile file(dir_ / "zn417.db");
        for (const auto& statement : kResultsBeforeSockets) file.exec(statement);
        file.exec(oldRow("old-1", "COM3", "Enter Meta fails; kept areas saved in a.bin"));
    } else {
        // A copy, because the row is added to it while the outbox below needs the bare table
        // statements again.
        std::vector<std::string> statements = kResultsBeforeSockets;
        statements.push_back(
            oldRow("old-1", "COM3", "Enter Meta fails; kept areas saved in a.bin"));
        execOnServer(statements);
        // and a result still waiting in an outbox of that layout
        SqliteFile outbox(dir_ / "outbox.db");
        for (const auto& statement : kResultsBeforeSockets) outbox.exec(statement);
        outbox.exec(oldRow("old-2", "COM4", "a text of no known kind"));
    }
    auto db = open();
    // The reason of this result would read as another kind, so no_register_value in the expected
    // rows shows that the stored name wins over the reason's text.
    db->storeResult(resultAt("new-3", "2026-12-15T12:40:02+0100"));
    ASSERT_TRUE(db->deliverWaiting(std::chrono::seconds(60))) << dbStateText(db->state());

    const auto all = open()->resultsSince({});
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : all)
        rows.push_back({r.id, r.entry.port, r.entry.socket, r.entry.adapter, r.entry.jedec,
                        std::string(failureKindName(r.entry.failureKind))});
    // The reason of old-1 goes on after "Enter Meta fails", and its kind is still recognised from
    // it.
    std::vector<std::vector<std::string>> expected = {
        {"old-1", "COM3", "COM3", "", "0x1540c8", "enter_meta_fails"},
        {"new-3", "COM3", "1-2.3", "0403:6001 A50285BI", "0x1540c8", "no_register_value"}};
    // Only the server engine has an outbox, so old-2 is expected there alone. It goes in second
    // place because new-3 is an hour later than both old rows.
    if (GetParam() == Engine::postgres)
        expected.insert(expected.begin() + 1, {"old-2", "COM4", "COM4", "", "0x1540c8", "other"});
    EXPECT_EQ(rows, expected);
}

// The local times are chosen to mislead: c has the earliest clock time, 05:45, but is the latest
// moment, and a has the latest, 11:00, but is the earliest. Comparing the texts would pick the
// wrong rows.
TEST_P(ResultsTest, ResultsSinceATimeCountEveryStationsOffset) {
    auto db = open();
    db->storeResult(resultAt("a", "2026-12-15T11:00:00+0100"));  // 10:00 UTC
    db->storeResult(resultAt("b", "2026-12-15T10:30:00+0000"));  // 10:30 UTC
    db->storeResult(resultAt("c", "2026-12-15T05:45:00-0500"));  // 10:45 UTC
    ASSERT_TRUE(db->deliverWaiting(std::chrono::seconds(60))) << dbStateText(db->state());
    // 2026-12-15T10:30:00Z
    const auto since = std::chrono::system_clock::time_point(std::chrono::seconds(1797330600));
    // The limit itself is included: b lies exactly on it and must be returned.
    const auto later = db->resultsSince(since);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].id, "b");
    EXPECT_EQ(later[1].id, "c");
}

// Runs each case of the suite once per engine; `GetParam()` in a case tells which one it has.
INSTANTIATE_TEST_SUITE_P(BothEngines, ResultsTest,
                         ::testing::Values(Engine::sqlite, Engine::postgres), engineName);

}  // namespace
}  // namespace zn417::test
