// The outbox between a station and the line's server: a server that cannot be reached,
// a server stopped in the middle of a run, and a station killed while it records, lose
// nothing and store nothing twice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "database_fixture.h"
#include "store/postgres_tables.h"
#include "store/result_outbox.h"
#include "store/sqlite_file.h"
#include "store/utf8_path.h"
#include "this_process.h"

namespace zn417::test {
namespace {

using namespace std::chrono_literals;

StoredResult result(const std::string& id) {
    StoredResult r;
    r.id = id;
    r.entry.time = "2026-12-15T11:40:02+0100";
    r.entry.host = "station-1";
    r.entry.port = "COM3";
    r.entry.success = true;
    return r;
}

std::int64_t countRows(const std::string& url, const std::string& sql) {
    PgConnection server(url);
    return std::stoll(server.exec(sql).text(0, 0));
}

// Waits (bounded, not timed) until `done` holds.
template <typename Done>
bool eventually(Done done) {
    for (int i = 0; i < 600 && !done(); ++i) std::this_thread::sleep_for(100ms);
    return done();
}

TEST(OutboxTest, ResultsWaitInTheFileWhileNoServerAnswersAndAreThereForTheNextStart) {
    TempDir dir;
    const std::string url = "postgresql://zn417@127.0.0.1:1/none?connect_timeout=2";  // no one
    {
        ResultOutbox outbox(dir / "outbox.db", url, 100ms);
        for (int i = 0; i < 3; ++i) outbox.add(result("r" + std::to_string(i)));
        outbox.add(result("r0"));  // recorded twice
        EXPECT_TRUE(
            eventually([&] { return outbox.state().failure.english() != "not connected yet"; }));
        EXPECT_EQ(outbox.state().link, DbState::Link::unreachable);
        EXPECT_EQ(outbox.state().waiting, 3u);
    }
    ResultOutbox next(dir / "outbox.db", url, 100ms);
    EXPECT_EQ(next.state().waiting, 3u);
}

#ifndef _WIN32
TEST(OutboxTest, ResultsWaitWhileTheServerIsDownAndArriveOnceWhenItIsBack) {
    ZN417_NEED_PG_SERVER(server);
    // a server of its own: this test stops it
    PgServer own;
    const std::string url = own.url();
    TempDir dir;
    ResultOutbox outbox(dir / "outbox.db", url, 100ms);
    for (int i = 0; i < 5; ++i) outbox.add(result("before-" + std::to_string(i)));
    ASSERT_TRUE(outbox.waitEmpty(60s)) << dbStateText(outbox.state());
    EXPECT_EQ(outbox.state().link, DbState::Link::connected);

    own.stop();
    for (int i = 0; i < 5; ++i) outbox.add(result("during-" + std::to_string(i)));
    outbox.add(result("during-0"));  // recorded twice
    EXPECT_TRUE(eventually([&] { return outbox.state().link == DbState::Link::unreachable; }));
    EXPECT_EQ(outbox.state().waiting, 5u);

    own.start();
    ASSERT_TRUE(outbox.waitEmpty(60s)) << dbStateText(outbox.state());
    EXPECT_EQ(countRows(url, "SELECT count(*) FROM results"), 10);
    EXPECT_EQ(countRows(url, "SELECT count(*) FROM results WHERE id LIKE 'during-%'"), 5);
}

#endif

TEST(OutboxTest, AStationKilledWhileRecordingLosesNothingAndStoresNothingTwice) {
    std::string why;
    const std::string url = freshPgDatabaseUrl(why);
    if (url.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const auto file = dir / "outbox.db";
    { ResultOutbox create(file, url, 100ms); }
    PgConnection tables(url);
    createPostgresTables(tables);

    setEnvironment("ZN417_OUTBOX_FILE", pathText(file));
    setEnvironment("ZN417_OUTBOX_URL", url);
    OtherProcess station("OutboxStation.DISABLED_RecordsUntilKilled");
    // Killed once some results are on the server and some still wait.
    const bool bothSides = eventually([&] {
        SqliteFile local(file);
        auto waiting = local.prepare("SELECT count(*) FROM results");
        if (!waiting.step()) return false;
        return waiting.integer(0) > 0 && countRows(url, "SELECT count(*) FROM results") > 20;
    });
    station.kill();
    ASSERT_TRUE(bothSides);

    ResultOutbox next(file, url, 100ms);  // the next start delivers what waits
    ASSERT_TRUE(next.waitEmpty(60s)) << dbStateText(next.state());
    // Results were recorded in order: every one up to the last that arrived is there.
    const auto stored = countRows(url, "SELECT count(*) FROM results");
    const auto last = countRows(url, "SELECT max(substr(id, 2)::int) FROM results");
    EXPECT_EQ(stored, last - 100000 + 1);
}

// The station the test above kills: records results one after the other while its
// delivery thread sends them.
TEST(OutboxStation, DISABLED_RecordsUntilKilled) {
    const char* file = std::getenv("ZN417_OUTBOX_FILE");
    const char* url = std::getenv("ZN417_OUTBOX_URL");
    ASSERT_TRUE(file != nullptr && url != nullptr);
    ResultOutbox outbox(utf8Path(file), std::string(url), 10ms);
    for (int i = 0;; ++i) outbox.add(result("r" + std::to_string(100000 + i)));
}

}  // namespace
}  // namespace zn417::test
