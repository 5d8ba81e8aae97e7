#include "store/tool_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "store/record_line.h"
#include "unit/store/temp_dir.h"

namespace zn417 {
namespace {

using test::consoleOf;
using test::readText;
using test::TempDir;
using test::withFileLineEnds;
using test::writeText;

// A record in a fresh folder whose "today" the test sets.
class ToolRecord : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return dir_ / "record.txt"; }
    std::string open() {
        return consoleOf([&] { record_.emplace(file(), [this] { return today_; }); });
    }
    std::string add(bool success) {
        return consoleOf([&] { (void)record_->AddOneRecord(success); });
    }

    // Declared before record_ so that it is destroyed after it: the record is gone before its
    // folder is removed.
    TempDir dir_;
    std::string today_ = "[2024-05-17]";
    std::optional<TOOL_RECORD> record_;
};

TEST_F(ToolRecord, TotalsCoverEveryCountedLineWhateverTheDate) {
    // Only the lines with exactly two non-negative counts add up: 3/1, 2/0 and "any words:1
    // here:0", whose words do not matter, giving 6 and 1. A non-number, a negative count, trailing
    // text or a single count rules a line out.
    writeText(file(),
              "[2024-05-16] Success:3 Fail:1\r\n"
              "\n"
              "a note about line five\n"
              "[2024-05-17] Success:2 Fail:0\n"
              "any words:1 here:0\n"
              "[2024-05-18] Success:x Fail:4\n"
              "[2024-05-19] Success:-3 Fail:4\n"
              "[2024-05-20] Success:1 Fail:1 extra\n"
              "[2024-05-21] Success:7");
    // A date found in none of the lines shows that the totals do not depend on today.
    today_ = "[2030-01-01]";
    EXPECT_EQ(open(), "record_file open success\nsuccess 6  fail 1\n");
    EXPECT_EQ(record_->ReadRecord(), std::make_pair(std::int64_t{6}, std::int64_t{1}));
    EXPECT_EQ(record_->record_file, file());
}

TEST_F(ToolRecord, TwoDaysGiveTotalsOfFiveAndOne) {
    writeText(file(), "[2024-05-16] Success:3 Fail:1\n[2024-05-17] Success:2 Fail:0\n");
    open();
    EXPECT_EQ(record_->TotalSuccessCount, 5);
    EXPECT_EQ(record_->TotalFailCount, 1);
}

TEST_F(ToolRecord, MissingFileIsCreatedEmpty) {
    EXPECT_EQ(open(), "No such file or directory: 'record.txt'\ncreate new record_file\n");
    EXPECT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ(readText(file()), "");
    EXPECT_EQ(record_->ReadRecord(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
}

TEST_F(ToolRecord, FirstResultAppendsThenTheLineChangesInPlace) {
    // Without a line end here, a plain append would glue the new line onto the old one, so the
    // update has to finish this line first.
    writeText(file(), "[2024-05-16] Success:3 Fail:1");  // no line end
    open();
    EXPECT_EQ(add(true), "[2024-05-17]\n");
    EXPECT_EQ(readText(file()),
              withFileLineEnds("[2024-05-16] Success:3 Fail:1\n[2024-05-17] Success:1 Fail:0\n"));
    add(false);
    add(true);
    EXPECT_EQ(readText(file()),
              withFileLineEnds("[2024-05-16] Success:3 Fail:1\n[2024-05-17] Success:2 Fail:1\n"));
    EXPECT_EQ(record_->TotalSuccessCount, 3);  // totals are the start-up sums
}

TEST_F(ToolRecord, GrownLinePushesLaterLinesBackIntact) {
    // Going from 9 to 10 makes today's line one byte longer, so writing over it in place would
    // damage the start of "shift note". The lines around it also check that mixed line ends and an
    // out-of-order date survive.
    writeText(file(),
              "[2024-05-16] Success:3 Fail:1\r\n"
              "[2024-05-17] Success:9 Fail:3\n"
              "shift note\n"
              "[2024-05-15] Success:4 Fail:0\n");
    open();
    add(true);
    EXPECT_EQ(readText(file()),
              "[2024-05-16] Success:3 Fail:1\r\n"
              "[2024-05-17] Success:10 Fail:3\n"
              "shift note\n"
              "[2024-05-15] Success:4 Fail:0\n");
    // A second update has to find the line again at its new length.
    add(false);
    EXPECT_NE(readText(file()).find("[2024-05-17] Success:10 Fail:4\n"), std::string::npos);
}

// Both line ends are read; a changed line keeps its own, a new one gets the
// station's (CR LF on Windows).
TEST_F(ToolRecord, ReadsBothLineEndsAndWritesTheStationsOne) {
    writeText(file(), "[2024-05-15] Success:4 Fail:0\r\n[2024-05-16] Success:3 Fail:1\n");
    open();
    EXPECT_EQ(record_->ReadRecord(), std::make_pair(std::int64_t{7}, std::int64_t{1}));
    add(true);
#ifdef _WIN32
    const std::string newLine = "[2024-05-17] Success:1 Fail:0\r\n";
#else
    const std::string newLine = "[2024-05-17] Success:1 Fail:0\n";
#endif
    EXPECT_EQ(readText(file()),
              "[2024-05-15] Success:4 Fail:0\r\n[2024-05-16] Success:3 Fail:1\n" + newLine);
}

TEST_F(ToolRecord, EveryLineWithTodaysTagIsUpdated) {
    // The second line has doubled blanks; it still counts, and the update writes it back with
    // single ones.
    writeText(file(), "[2024-05-17] Success:1 Fail:0\n[2024-05-17]  Success:5  Fail:2\n");
    open();
    add(false);
    EXPECT_EQ(readText(file()), "[2024-05-17] Success:1 Fail:1\n[2024-05-17] Success:5 Fail:3\n");
}

TEST_F(ToolRecord, ClearThenOneResultLeavesOneLine) {
    writeText(file(), "[2024-05-16] Success:3 Fail:1\n[2024-05-17] Success:2 Fail:0\n");
    open();
    EXPECT_EQ(consoleOf([&] { EXPECT_TRUE(record_->ClearRecord()); }), "reset record_file\n");
    EXPECT_EQ(record_->ReadRecord(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
    EXPECT_EQ(readText(file()), "");
    add(false);
    EXPECT_EQ(readText(file()), withFileLineEnds("[2024-05-17] Success:0 Fail:1\n"));
}

TEST_F(ToolRecord, NewDayStartsANewLine) {
    writeText(file(), "");
    open();
    add(true);
    // The same object stays open over midnight, so the tag has to be fetched for each result and
    // not kept from opening.
    today_ = "[2024-05-18]";
    add(true);
    EXPECT_EQ(readText(file()),
              withFileLineEnds("[2024-05-17] Success:1 Fail:0\n[2024-05-18] Success:1 Fail:0\n"));
}

TEST_F(ToolRecord, MalformedCountedLinesAreSkippedAndWrittenBackUnchanged) {
    // The second line's count has twenty digits, more than a 64-bit integer holds, so it is
    // treated as malformed and not wrapped or clamped.
    const std::string malformed =
        "[2024-05-16] Success:many Fail:1\n"
        "[2024-05-16] Success:99999999999999999999 Fail:1\n";
    writeText(file(), malformed + "[2024-05-15] Success:2 Fail:2\n");
    EXPECT_NE(open().find("success 2  fail 2"), std::string::npos);
    add(true);
    EXPECT_EQ(readText(file()), malformed + "[2024-05-15] Success:2 Fail:2\n" +
                                    withFileLineEnds("[2024-05-17] Success:1 Fail:0\n"));
}

// Today's line without two counts is kept for the operator to see; the day's
// results go on a fresh line below it.
TEST_F(ToolRecord, MalformedTodaysLineIsKeptAndAFreshLineCounts) {
    writeText(file(), "[2024-05-17] Success:x Fail:3\n[2024-05-17] Success\n");
    open();
    // Called twice on purpose: the first result adds the fresh line, and the second must find and
    // raise that one to 2 instead of adding another.
    add(true);
    add(true);
    EXPECT_EQ(readText(file()), "[2024-05-17] Success:x Fail:3\n[2024-05-17] Success\n" +
                                    withFileLineEnds("[2024-05-17] Success:2 Fail:0\n"));
}

TEST_F(ToolRecord, FileRemovedDuringTheRunIsCreatedAnew) {
    writeText(file(), "[2024-05-16] Success:3 Fail:1\n");
    open();
    // The update reads the file anew, so the earlier day's line is not brought back from memory.
    std::filesystem::remove(file());
    add(true);
    EXPECT_EQ(readText(file()), withFileLineEnds("[2024-05-17] Success:1 Fail:0\n"));
}

TEST_F(ToolRecord, UnreadableFileGivesZeroTotalsAndIsNeverOverwritten) {
    // A directory in the record's place defeats reading for any user; the file inside shows
    // whether anything was replaced.
    std::filesystem::create_directory(file());
    writeText(file() / "inside", "kept");
    const std::string out = open();
    EXPECT_NE(out.find("cannot read"), std::string::npos) << out;
    EXPECT_EQ(out.find("record_file open success"), std::string::npos) << out;
    EXPECT_EQ(record_->ReadRecord(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
    EXPECT_NE(add(true).find("warning: result not recorded"), std::string::npos);
    EXPECT_FALSE(record_->AddOneRecord(false));
    EXPECT_EQ(readText(file() / "inside"), "kept");
}

TEST_F(ToolRecord, WriteCheckChangesNothingAndFindsARecordThatCannotBeUpdated) {
    const std::string record =
        "[2024-05-16] Success:3 Fail:1\r\nnote\n[2024-05-17] Success:1 Fail:0";
    writeText(file(), record);
    open();
    // An empty string means that an update would work. The record has no final line end, so even a
    // harmless-looking completion of the last line would show in the next check.
    EXPECT_EQ(record_->writeProblem(), "");
    EXPECT_EQ(readText(file()), record);
    // A lock that cannot be taken stops every update, for root too.
    std::filesystem::remove(dir_ / "record.txt.lock");
    // A directory with the lock's name cannot be opened as a lock file. The record itself is still
    // writable, so the failure can only come from the lock.
    std::filesystem::create_directory(dir_ / "record.txt.lock");
    EXPECT_NE(record_->writeProblem().find("record.txt.lock"), std::string::npos);
    EXPECT_NE(add(true).find("warning: result not recorded"), std::string::npos);
    EXPECT_EQ(readText(file()), record);
}

#ifndef _WIN32  // links need privileges on Windows
TEST_F(ToolRecord, ASymlinkedRecordUpdatesTheSharedFile) {
    std::filesystem::create_directory(dir_ / "shared");
    writeText(dir_ / "shared" / "all.txt", "[2024-05-17] Success:4 Fail:0\n");
    // The target is relative and so resolves from the link's own folder, not from the working
    // directory.
    std::filesystem::create_symlink("shared/all.txt", file());
    open();
    EXPECT_TRUE(record_->AddOneRecord(true));
    // Replacing the file under the link's name would turn the link into a plain file and cut it
    // off from the shared one.
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(readText(dir_ / "shared" / "all.txt"), "[2024-05-17] Success:5 Fail:0\n");
}
#endif

// Each record object stands for a process of its own: the lock is taken per
// open of the lock file, so threads contend exactly as processes do.
TEST_F(ToolRecord, ConcurrentUpdatersLoseNoResult) {
    open();
    constexpr int kWriters = 4;
    constexpr int kEach = 25;
    testing::internal::CaptureStdout();
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([this, w] {
            TOOL_RECORD mine(file(), [this] { return today_; });
            for (int i = 0; i < kEach; ++i) EXPECT_TRUE(mine.AddOneRecord(w % 2 == 0));
        });
    }
    for (auto& t : writers) t.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readText(file()), withFileLineEnds("[2024-05-17] Success:50 Fail:50\n"));
}

// Uses the real clock, so only the shape is checked: "[2024-05-17]" has 12 characters, with dashes
// at indexes 5 and 8.
TEST(RecordLine, DateTagHasTheFixedShape) {
    const std::string tag = localDateTag();
    ASSERT_EQ(tag.size(), 12u) << tag;
    EXPECT_EQ(tag.front(), '[');
    EXPECT_EQ(tag[5], '-');
    EXPECT_EQ(tag[8], '-');
    EXPECT_EQ(tag.back(), ']');
}

}  // namespace
}  // namespace zn417
