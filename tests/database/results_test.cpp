// Results on both back ends: stored once whatever the number of deliveries, read
// back whole, selected by time across time zones.
#include <gtest/gtest.h>

#include "database_fixture.h"

namespace zn417::test {
namespace {

using ResultsTest = DatabaseTest;

// Builds a failed result in which nothing but id and time varies, so a test can tell rows apart by
// these two. The entry is filled by position, so the values must follow the order of its fields.
StoredResult resultAt(const std::string& id, const std::string& time) {
    StoredResult r;
    r.id = id;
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
               "00:11:22:00:00:07"};
    return r;
}

TEST_P(ResultsTest, AResultDeliveredTwiceIsStoredOnceAndReadBackWhole) {
    auto db = open();
    const StoredResult result = resultAt("id-1", "2026-12-15T11:40:02+0100");
    // The id decides what counts as the same result: the repeated id-1 must collapse into one row,
    // while id-2 with the same contents stays a second one.
    db->storeResult(result);
    db->storeResult(result);  // a retry after a lost answer
    db->storeResult(resultAt("id-2", "2026-12-15T12:40:02+0100"));
    // Storing may leave results waiting, so the test lets them be delivered, for up to 60 seconds,
    // before it reads.
    ASSERT_TRUE(db->deliverWaiting(std::chrono::seconds(60))) << dbStateText(db->state());

    // Reading goes through a second handle, so the rows must have reached the database and not
    // just the memory of the first one.
    const auto all = open()->resultsSince({});
    ASSERT_EQ(all.size(), 2u);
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
    // Each byte that is not valid UTF-8 becomes one question mark, so \xff\xfe reads back as two.
    EXPECT_EQ(back.entry.reason, "unexpected reply ??");
    EXPECT_DOUBLE_EQ(back.entry.phases.transfer, 30.125);
    EXPECT_DOUBLE_EQ(back.entry.phases.backup, 1.25);
}

TEST_P(ResultsTest, ResultsSinceATimeCountEveryStationsOffset) {
    auto db = open();
    // The local times sort in the opposite order to the instants: 11:00 is the earliest and 05:45
    // the latest. Comparing the text with 10:30 would select a and lose c.
    db->storeResult(resultAt("a", "2026-12-15T11:00:00+0100"));  // 10:00 UTC
    db->storeResult(resultAt("b", "2026-12-15T10:30:00+0000"));  // 10:30 UTC
    db->storeResult(resultAt("c", "2026-12-15T05:45:00-0500"));  // 10:45 UTC
    ASSERT_TRUE(db->deliverWaiting(std::chrono::seconds(60))) << dbStateText(db->state());
    // 2026-12-15T10:30:00Z
    const auto since = std::chrono::system_clock::time_point(std::chrono::seconds(1797330600));
    const auto later = db->resultsSince(since);
    // The bound is inclusive: b lies exactly on it and is returned, a is half an hour too early.
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].id, "b");
    EXPECT_EQ(later[1].id, "c");
}

INSTANTIATE_TEST_SUITE_P(BothEngines, ResultsTest,
                         ::testing::Values(Engine::sqlite, Engine::postgres), engineName);

}  // namespace
}  // namespace zn417::test
