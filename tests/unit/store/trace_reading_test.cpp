// A trace line read back gives the result it was written from, and a line written
// before results named their socket reads with its port as the socket.
#include <gtest/gtest.h>

#include "store/trace_line.h"
#include "store/trace_reading.h"

namespace zn417 {
namespace {

TraceEntry entryAt(const std::string& socket, const std::string& adapter,
                   const std::string& rateNote) {
    TraceEntry e;
    e.time = "2026-12-15T11:40:02+0100";
    e.host = "station-1";
    e.port = "/dev/ttyUSB3";
    e.operation = "burn";
    e.mode = "all";
    e.rate = 921600;
    e.wifiMac1 = "02:00:00:00:00:01";
    e.success = true;
    e.socket = socket;
    e.adapter = adapter;
    e.rateNote = rateNote;
    return e;
}

TEST(TraceReading, SocketAdapterAndRateNoteSurviveTheLine) {
    struct Case {
        TraceEntry entry;
        bool adapterKey, rateNoteKey;
    };
    const Case cases[] = {
        {entryAt("1-2.3", "0403:6001 A50285BI", "rate switch not confirmed at 1500000"), true,
         true},
        {entryAt("1-2.4", "1a86:7523", ""), true, false},
        {entryAt("/dev/ttyUSB3", "", ""), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.socket);
        const std::string line = traceJsonLine(c.entry);
        EXPECT_NE(line.find("\"socket\":"), std::string::npos) << "always written";
        EXPECT_EQ(line.find("\"adapter\":") != std::string::npos, c.adapterKey);
        EXPECT_EQ(line.find("\"rate_note\":") != std::string::npos, c.rateNoteKey);
        const auto back = storedResultOfTraceLine(line);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->entry.port, c.entry.port);
        EXPECT_EQ(back->entry.socket, c.entry.socket);
        EXPECT_EQ(back->entry.adapter, c.entry.adapter);
        EXPECT_EQ(back->entry.rateNote, c.entry.rateNote);
    }
}

TEST(TraceReading, ALineWithoutASocketHasItsPortAsSocket) {
    const auto back = storedResultOfTraceLine(
        R"({"time":"2026-12-15T11:40:02+0100","host":"station-1","port":"COM3",)"
        R"("operation":"burn","mode":"all","rate":921600,"result":"success","reason":""})");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->entry.socket, "COM3");
    EXPECT_EQ(back->entry.adapter, "");
    EXPECT_EQ(back->entry.rateNote, "");
}

// A failure's kind is written by its name and read back by it; a line written before
// kinds gets the kind its reason reads as, and one of no known kind is other.
TEST(TraceReading, AFailuresKindSurvivesTheLineAndAnOlderLineGetsItFromItsReason) {
    TraceEntry failed = entryAt("1-2.3", "", "");
    failed.success = false;
    failed.reason = "a text an older build wrote";
    failed.failureKind = FailureKind::erase_not_confirmed;
    auto back = storedResultOfTraceLine(traceJsonLine(failed));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->entry.failureKind, FailureKind::erase_not_confirmed);
    EXPECT_EQ(traceJsonLine(entryAt("1-2.3", "", "")).find("failure_kind"), std::string::npos)
        << "a success has none";

    const std::string before =
        R"({"time":"2026-12-15T11:40:02+0100","host":"station-1","port":"COM3",)"
        R"("operation":"burn","mode":"all","rate":921600,"result":"fail","reason":")";
    back = storedResultOfTraceLine(before + R"(Enter Meta fails; kept areas saved in a.bin"})");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->entry.failureKind, FailureKind::enter_meta_fails);
    back = storedResultOfTraceLine(before + R"(the chip sang"})");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->entry.failureKind, FailureKind::other);
}

}  // namespace
}  // namespace zn417
