// The line report's figures from a small line of results given as a table.
#include "report/line_figures.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "store/trace_time.h"
#include "unit/report/reference_figures.h"

namespace zn417 {
namespace {

struct Row {
    const char* time;
    const char* host;
    const char* port;
    const char* mac;
    bool success;
    const char* reason = "";
    PhaseTimes phases = {};
    const char* operation = "burn";
    const char* socket = "";  // "": a result from before results named their socket
};

std::vector<StoredResult> resultsOf(const std::vector<Row>& rows) {
    std::vector<StoredResult> results;
    for (const Row& r : rows) {
        StoredResult s;
        s.id = std::to_string(results.size());
        s.entry.time = r.time;
        s.entry.host = r.host;
        s.entry.port = r.port;
        s.entry.operation = r.operation;
        s.entry.wifiMac1 = r.mac;
        s.entry.success = r.success;
        s.entry.reason = r.reason;
        s.entry.phases = r.phases;
        s.entry.socket = r.socket;
        results.push_back(s);
    }
    return results;
}

constexpr const char* kChipA = "02:00:00:00:00:0a";
constexpr const char* kChipB = "02:00:00:00:00:0b";
constexpr const char* kChipC = "02:00:00:00:00:0c";

// A chip's first attempt is its earliest result on any station (the list is not in
// time order, and the stations' clocks have different offsets); its retries do not
// count; a chip without a name counts at every attempt.
TEST(LineFigures, FirstPassYieldCountsEachChipsFirstAttemptOnly) {
    // Of nine rows the "efuse" one is no burn, which leaves 8 burns, 5 of them successful. Chips
    // A, B and C count once each and the three rows with an empty, all-zero or all-ff MAC once per
    // row, so there are 6 chips. B, C and the last two nameless rows passed at first, which makes
    // 4; A's success at 10:05+0100 is 09:05 UTC, after its failure at 08:00 UTC.
    const auto results = resultsOf({
        // A: retried on st2 and succeeded there, but it first failed on st1 socket 1
        {"2026-12-15T10:05:00+0100", "st2", "COM3", kChipA, true},
        {"2026-12-15T08:00:00+0000", "st1", "COM1", kChipA, false, "sync port error"},
        {"2026-12-15T09:01:00+0100", "st1", "COM2", kChipB, true},
        {"2026-12-15T09:02:00+0100", "st1", "COM10", kChipC, true},
        {"2026-12-15T09:03:00+0100", "st1", "COM10", kChipC, false, "sync port error"},
        {"2026-12-15T09:04:00+0100", "st1", "COM1", "", false, "sync port error"},
        {"2026-12-15T09:05:00+0100", "st1", "COM1", "00:00:00:00:00:00", true},
        {"2026-12-15T09:06:00+0100", "st1", "COM1", "ff:ff:ff:ff:ff:ff", true},
        {"2026-12-15T09:07:00+0100", "st1", "COM1", kChipB, true, "", {}, "efuse"},
    });
    // The second argument is the MAC pool's counts and the third the start of the period; neither
    // is wanted here.
    const LineFigures f = lineFiguresOf(results, std::nullopt, std::nullopt);
    EXPECT_EQ(f.burns, 8);
    EXPECT_EQ(f.succeeded, 5);
    EXPECT_EQ(f.yield.line.chips, 6);
    EXPECT_EQ(f.yield.line.firstPass, 4);

    ASSERT_EQ(f.yield.stations.size(), 1u);  // st2 saw only a retry
    EXPECT_EQ(f.yield.stations[0].host, "st1");
    struct Expected {
        const char* port;
        long chips;
        long firstPass;
    };
    // COM2 comes before COM10, so ports are ordered by their number; plain text order would swap
    // them. COM1 has A's failure and the three nameless attempts, two of which passed: 4 chips, 2
    // at first pass. COM3 is missing because it saw only A's retry.
    const std::vector<Expected> sockets = {{"COM1", 4, 2}, {"COM2", 1, 1}, {"COM10", 1, 1}};
    ASSERT_EQ(f.yield.sockets.size(), sockets.size());
    for (std::size_t k = 0; k < sockets.size(); ++k) {
        SCOPED_TRACE(sockets[k].port);
        EXPECT_EQ(f.yield.sockets[k].port, sockets[k].port);
        EXPECT_EQ(f.yield.sockets[k].count.chips, sockets[k].chips);
        EXPECT_EQ(f.yield.sockets[k].count.firstPass, sockets[k].firstPass);
    }
    EXPECT_DOUBLE_EQ(f.yield.sockets[0].count.yield(), 0.5);
}

// A reboot renamed the adapters: the yield per socket follows the socket, not the
// device name; a result that names no socket counts under its port.
TEST(LineFigures, YieldPerSocketGroupsBySocketNotByDeviceName) {
    const auto results = resultsOf({
        {"2026-12-15T09:00:00+0100", "st1", "/dev/ttyUSB0", kChipA, false, "", {}, "burn", "1-2.3"},
        {"2026-12-15T09:01:00+0100", "st1", "/dev/ttyUSB1", kChipB, true, "", {}, "burn", "1-2.4"},
        // after the reboot
        {"2026-12-15T10:00:00+0100", "st1", "/dev/ttyUSB1", kChipC, true, "", {}, "burn", "1-2.3"},
        {"2026-12-15T10:01:00+0100", "st1", "COM5", "", true},
    });
    const LineFigures f = lineFiguresOf(results, std::nullopt, std::nullopt);
    std::vector<std::pair<std::string, long>> sockets;
    for (const auto& s : f.yield.sockets) sockets.emplace_back(s.port, s.count.chips);
    EXPECT_EQ(sockets,
              (std::vector<std::pair<std::string, long>>{{"1-2.3", 2}, {"1-2.4", 1}, {"COM5", 1}}));
    EXPECT_EQ(f.yield.sockets[0].count.firstPass, 1);
}

TEST(LineFigures, ReasonsThatDifferOnlyInTheirVaryingPartsAreOne) {
    struct Case {
        const char* reason;
        const char* normalised;
    };
    // A number becomes # even when glued to a word, as in ttyUSB12, while a quoted text and a full
    // six-part MAC become an ellipsis. The time 10:02:03 has only three parts, so its numbers are
    // replaced one by one. Runs of spaces and tabs shrink to one space, and an empty reason gets a
    // text of its own so that it can still be listed.
    const std::vector<Case> cases = {
        {"the two reads differ first at offset 0x1a00", "the two reads differ first at offset #"},
        {"no flash answered: JEDEC 0xffffff", "no flash answered: JEDEC #"},
        {"cannot open image \"/srv/fw/a b.bin\"", "cannot open image \"…\""},
        {"transfer failed: block 17 of 256 not acknowledged",
         "transfer failed: block # of # not acknowledged"},
        {"port /dev/ttyUSB12 is in use", "port /dev/ttyUSB# is in use"},
        {"kept areas saved in rf_02000000002A_20261215-153000.bin",
         "kept areas saved in rf_#_#-#.bin"},
        {"already burned at 10:02:03 on 02:00:00:00:00:2a", "already burned at #:#:# on …"},
        {"  sync   port\terror ", "sync port error"},
        {"", "(no reason given)"},
        {"bad face added", "bad face added"},  // hex letters without a digit are words
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalisedReason(c.reason), c.normalised) << c.reason;
    }
    // The length of a reason is not bounded by its source, so the normalised text must be. The
    // limit is in bytes, as size() counts them, not in characters.
    const std::string endless(100000, 'x');
    EXPECT_LE(normalisedReason(endless).size(), 170u);
}

TEST(LineFigures, ParetoCountsFailuresByKindMostFrequentFirst) {
    ParetoBuilder builder;
    // one kind however its values and the clauses after it read, the stored kind first
    builder.add("", "the two reads differ first at offset 0x10", 1, 100);
    builder.add("reads_differ", "the two reads differ first at offset 0x20; kept areas saved in a",
                1, 300);
    builder.add("sync_port_error", "a text an older build wrote", 1, 10);
    // an adapter gone ahead of the job's own reason counts as the adapter
    builder.add("", "adapter gone (/dev/ttyUSB0); the two reads differ first at offset 0x30", 1,
                200);
    // texts of no known kind, counted by their normalised text
    builder.add("", "odd reply 0x10", 2, 50);
    builder.add("", "odd reply 0x20", 1, 60);
    const FailurePareto p = builder.pareto(3);
    EXPECT_EQ(p.failures, 7);
    ASSERT_EQ(p.reasons.size(), 3u);
    EXPECT_EQ(p.reasons[0].reason, "odd reply #");
    EXPECT_EQ(p.reasons[0].kind, "other");
    EXPECT_EQ(p.reasons[0].count, 3);
    EXPECT_EQ(p.reasons[0].example, "odd reply 0x20");  // the latest
    EXPECT_EQ(p.reasons[1].reason, "the two reads differ first at offset …");
    EXPECT_EQ(p.reasons[1].kind, "reads_differ");
    EXPECT_EQ(p.reasons[1].count, 2);
    EXPECT_EQ(p.reasons[1].example,
              "the two reads differ first at offset 0x20; kept areas saved in a");
    EXPECT_EQ(p.reasons[2].kind, "adapter_gone");
    EXPECT_EQ(p.otherFailures, 1);  // the sync port error
    EXPECT_EQ(p.otherReasons, 1);
}

TEST(LineFigures, PercentilesAreLinearBetweenTheClosestRanks) {
    struct Case {
        std::vector<double> values;
        double fraction;
        double expected;
    };
    std::vector<double> oneToTwenty;
    for (int k = 20; k >= 1; --k) oneToTwenty.push_back(k);  // unsorted on purpose
    const std::vector<Case> cases = {
        {{4, 1, 3, 2}, 0.5, 2.5}, {{1, 2, 3}, 0.5, 2.0}, {oneToTwenty, 0.95, 19.05},
        {oneToTwenty, 1.0, 20.0}, {{7.5}, 0.95, 7.5},    {{}, 0.5, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(reference::percentile(c.values, c.fraction), c.expected);
    }
}

// Phase times come from successful burns only, and a phase that did not run (0 s)
// is not a fast one.
TEST(LineFigures, PhaseTimesLeaveOutFailedBurnsAndPhasesThatDidNotRun) {
    std::vector<Row> rows;
    for (int k = 1; k <= 20; ++k) {
        // Backup, the second phase, runs only for even k. If the zeros counted, its median would
        // be 0.5 instead of 1.0.
        PhaseTimes phases{0.5, k % 2 == 0 ? 1.0 : 0.0, 1.0, double(k), 0.0, 0.0};
        rows.push_back({"2026-12-15T09:00:00+0100", "st1", "COM1", "", true, "", phases});
    }
    // The short transfer of a failed burn would pull the figures down: with 0.1 among 1 to 20 the
    // median would be 10, not 10.5.
    rows.push_back({"2026-12-15T09:00:00+0100", "st1", "COM1", "", false, "x",
                    PhaseTimes{0.5, 0, 0, 0.1, 0, 0}});
    const auto results = resultsOf(rows);
    const LineFigures f = lineFiguresOf(results, std::nullopt, std::nullopt);
    ASSERT_EQ(f.phases.size(), 1u);
    const StationPhases& s = f.phases[0];
    EXPECT_EQ(s.burns, 20);
    EXPECT_EQ(s.phases[1].count, 10u);  // backup ran in half of them
    EXPECT_DOUBLE_EQ(s.phases[1].median, 1.0);
    EXPECT_DOUBLE_EQ(s.phases[3].median, 10.5);  // transfer 1..20 s
    EXPECT_DOUBLE_EQ(s.phases[3].p95, 19.05);
    EXPECT_EQ(s.phases[4].count, 0u);   // restore never ran
    EXPECT_EQ(s.phases[6].count, 20u);  // total
}

// Hours on the stations' own clocks; --since on them too; a time that cannot be read
// is counted, not guessed.
TEST(LineFigures, ChipsPerHourAndThePeriodFollowTheStationsClocks) {
    const auto results = resultsOf({
        {"2026-12-14T23:59:59+0100", "st1", "COM1", "", true},
        {"2026-12-15T08:10:00+0100", "st1", "COM1", "", true},
        {"2026-12-15T08:50:00+0530", "st2", "COM1", "", false, "x"},
        {"2026-12-15T08:59:59Z", "st3", "COM1", "", true},
        {"2026-12-15T11:00:00+0100", "st1", "COM1", "", true},
        {"2026-12-15 11:00:00", "st1", "COM1", "", true},
    });
    // The start is midnight on each station's own clock, so the row at 23:59:59 the evening before
    // drops out. The last row has no offset and goes to unreadableTimes, not to burns.
    const LineFigures f = lineFiguresOf(results, std::nullopt, wallClockOf("2026-12-15"));
    EXPECT_EQ(f.unreadableTimes, 1);
    EXPECT_EQ(f.burns, 4);
    struct Hour {
        const char* hour;
        long succeeded;
        long failed;
    };
    // Hours without a burn are kept as zeros, and one empty hour is added at each end. Hour 08
    // collects 08:10, 08:50 and 08:59:59 from three stations, although these moments lie hours
    // apart in UTC.
    const std::vector<Hour> hours = {{"2026-12-15T07:00", 0, 0}, {"2026-12-15T08:00", 2, 1},
                                     {"2026-12-15T09:00", 0, 0}, {"2026-12-15T10:00", 0, 0},
                                     {"2026-12-15T11:00", 1, 0}, {"2026-12-15T12:00", 0, 0}};
    ASSERT_EQ(f.chipsPerHour.size(), hours.size());
    for (std::size_t k = 0; k < hours.size(); ++k) {
        EXPECT_EQ(wallClockText(f.chipsPerHour[k].hour), hours[k].hour);
        EXPECT_EQ(f.chipsPerHour[k].succeeded, hours[k].succeeded) << hours[k].hour;
        EXPECT_EQ(f.chipsPerHour[k].failed, hours[k].failed) << hours[k].hour;
    }
    // The earliest is chosen by UTC but shown on the station's clock, so 08:50 at +0530 comes
    // before 08:10 at +0100, which is 07:10 UTC.
    EXPECT_EQ(wallClockText(*f.first), "2026-12-15T08:50");  // 03:20 UTC, the earliest
}

// A socket shows the rate its latest burn ran at, and how many of its burns were
// burned at a lower rate than asked.
TEST(LineFigures, EachSocketShowsItsLatestRateAndItsLoweredBurns) {
    auto results = resultsOf({
        {"2026-12-15T09:00:00+0100", "st1", "COM1", kChipA, false, "block 3 not acknowledged"},
        {"2026-12-15T09:02:00+0100", "st1", "COM1", kChipB, true},
        {"2026-12-15T09:01:00+0100", "st1", "COM1", kChipA, true},
        {"2026-12-15T09:03:00+0100", "st1", "COM2", kChipC, true},
    });
    const unsigned rates[] = {1500000, 460800, 921600, 921600};
    for (std::size_t k = 0; k < results.size(); ++k) results[k].entry.rate = rates[k];
    results[1].entry.rateNote = "921600 not confirmed";
    results[2].entry.rateNote = "block 3 not acknowledged at 1500000";
    const LineFigures f = lineFiguresOf(results, std::nullopt, std::nullopt);
    ASSERT_EQ(f.yield.sockets.size(), 2u);
    EXPECT_EQ(f.yield.sockets[0].rate.latest, 460800u);
    EXPECT_EQ(f.yield.sockets[0].rate.lowered, 2);
    EXPECT_EQ(f.yield.sockets[1].rate.latest, 921600u);
    EXPECT_EQ(f.yield.sockets[1].rate.lowered, 0);
}

TEST(LineFigures, OnlyWellFormedTimesAreRead) {
    // In order: a day that does not exist, hour 24, no offset, an offset without minutes, a
    // one-digit month, and text after the offset.
    for (const char* bad :
         {"2026-02-30T10:00:00+0100", "2026-12-15T24:00:00+0100", "2026-12-15T10:00:00",
          "2026-12-15T10:00:00+01", "2026-1-15T10:00:00Z", "2026-12-15T10:00:00+0100x"}) {
        EXPECT_FALSE(traceTimeOf(bad)) << bad;
    }
    auto t = traceTimeOf("2026-12-15T10:00:00-02:30");
    ASSERT_TRUE(t);
    // A clock at -02:30 is behind UTC, so UTC minus wall clock is positive: 2.5 * 3600 = 9000
    // seconds.
    EXPECT_EQ(t->utc - t->wallClock, 9000);
    // A start is either a date alone or a date, "T", hour and minute; it carries no offset, since
    // it applies to each station's clock.
    for (const char* bad : {"15.12.2026", "2026-12-15T10", "2026-12-15 10:00", "2026-13-01"}) {
        EXPECT_FALSE(wallClockOf(bad)) << bad;
    }
    EXPECT_EQ(wallClockText(*wallClockOf("2026-12-15T07:05")), "2026-12-15T07:05");
}

}  // namespace
}  // namespace zn417
