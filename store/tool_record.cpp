/*
 * Keeps a text file of daily success and failure counts and sums it into totals in memory.
 * Construction reads the file once; AddOneRecord then rewrites it under a lock through addLocked
 * without touching the totals, while ClearRecord resets both. Updates replace the whole file
 * through writeFileAtomically, and file errors end as a warning with false, or as the text
 * writeProblem returns.
 */
#include "store/tool_record.h"

#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "store/atomic_file.h"
#include "store/console.h"
#include "store/file_bytes.h"
#include "store/file_lock.h"
#include "store/line_end.h"
#include "store/record_line.h"

namespace zn417 {

namespace {

// The file's lines, each with its own line end (the last one may lack it).
std::vector<std::string> splitKeepingEnds(std::string_view bytes) {
    // Joining the pieces gives the input back byte for byte: "a\nb" becomes "a\n" and "b", and
    // empty input gives no lines.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        lines.emplace_back(bytes.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string_view withoutLineEnd(std::string_view line) {
    // The line feed goes first, since a carriage return before it is at the end only afterwards.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::int64_t addSaturating(std::int64_t total, std::uint64_t count) {
    // `total` must not be negative, or the subtraction would overflow. With 5 left up to the
    // maximum, a count of 3 is added, while 5 or more gives the maximum, so the cast below fits.
    const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - total);
    return count >= room ? std::numeric_limits<std::int64_t>::max()
                         : total + static_cast<std::int64_t>(count);
}

bool isMissing(const std::filesystem::path& file) {
    // Other failures, such as a denied permission, give a different type than not_found, so
    // callers try to read the file rather than take it for empty. Links are followed: one without
    // its target counts as missing.
    std::error_code ec;
    return std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found;
}

}  // namespace

TOOL_RECORD::TOOL_RECORD() : TOOL_RECORD(std::filesystem::path("record.txt")) {}

// An empty `today` falls back to localDateTag, since calling an empty std::function would throw.
TOOL_RECORD::TOOL_RECORD(std::filesystem::path file, DateTagSource today)
    : record_file(std::move(file)), today_(today ? std::move(today) : DateTagSource(localDateTag)) {
    ReadRecordFile();
}

void TOOL_RECORD::ReadRecordFile() {
    // Cleared before anything can fail, so each early return leaves 0 and a second call does not
    // count twice.
    TotalSuccessCount = 0;
    TotalFailCount = 0;
    if (isMissing(record_file)) {
        consoleLine("No such file or directory: '" + record_file.filename().string() + "'");
        try {
            writeFileAtomically(record_file, std::string_view());
            consoleLine("create new record_file");
        } catch (const std::exception& e) {
            // The object stays usable without the file; addLocked creates it on the next result.
            consoleWarning(std::string("record file not created: ") + e.what());
        }
        return;
    }
    std::string bytes;
    try {
        bytes = readFileBytes(record_file);
    } catch (const std::exception& e) {
        consoleWarning(std::string(e.what()) + "; totals start at 0 and the file is left alone");
        return;
    }
    consoleLine("record_file open success");
    for (const std::string& line : splitKeepingEnds(bytes)) {
        if (const auto counts = countedRecordLine(withoutLineEnd(line))) {
            TotalSuccessCount = addSaturating(TotalSuccessCount, counts->success);
            TotalFailCount = addSaturating(TotalFailCount, counts->fail);
        }
    }
    consoleLine("success " + std::to_string(TotalSuccessCount) + "  fail " +
                std::to_string(TotalFailCount));
}

std::pair<std::int64_t, std::int64_t> TOOL_RECORD::ReadRecord() const {
    return {TotalSuccessCount, TotalFailCount};
}

bool TOOL_RECORD::AddOneRecord(bool type) {
    // Taken before the lock, so a result that waits for another process past midnight still counts
    // for the day it came in.
    const std::string tag = today_();
    consoleLine(tag);
    try {
        // Several processes may record into one file: the whole read-modify-write
        // holds the lock beside the file that is really replaced.
        const FileLock lock(lockFileFor(resolveWriteTarget(record_file)));
        return addLocked(type, tag);
    } catch (const std::exception& e) {
        consoleWarning(std::string("result not recorded: ") + e.what());
        return false;
    }
}

// The caller holds the file lock. A failed read returns false here; a failed write throws and
// becomes false in AddOneRecord.
bool TOOL_RECORD::addLocked(bool type, const std::string& tag) {
    std::string bytes;
    if (isMissing(record_file)) {
        consoleLine("record file missing; creating it anew");
    } else {
        try {
            bytes = readFileBytes(record_file);
        } catch (const std::exception& e) {
            // What we cannot read we must not replace.
            consoleWarning(std::string(e.what()) + "; result not recorded");
            return false;
        }
    }

    std::vector<std::string> lines = splitKeepingEnds(bytes);
    bool found = false;
    for (std::string& line : lines) {
        // Piece 0 is the day's tag, 2 the success count and 4 the failure count; fewer than five
        // pieces cannot hold both.
        const auto pieces = splitRecordLine(withoutLineEnd(line), ":");
        if (pieces.empty() || pieces[0] != tag) continue;
        // A today's line without two counts is left as it is; a fresh line
        // below it takes the day's results.
        const auto success = pieces.size() >= 5 ? parseRecordCount(pieces[2]) : std::nullopt;
        const auto fail = pieces.size() >= 5 ? parseRecordCount(pieces[4]) : std::nullopt;
        if (!success || !fail) continue;
        found = true;
        // A changed line keeps its own line end; one without gets the platform's.
        const std::string_view oldEnd = std::string_view(line).substr(withoutLineEnd(line).size());
        const std::string end(oldEnd.empty() ? kFileLineEnd : oldEnd);
        // One count goes up and the other is copied as its text: from 12 and 1, a success gives 13
        // and 1, a failure 12 and 2.
        line = type ? formatRecordLine(tag, std::to_string(*success + 1), pieces[4])
                    : formatRecordLine(tag, pieces[2], std::to_string(*fail + 1));
        line += end;
    }
    if (!found) {
        // Without this, the new line would run on from an unfinished last one.
        if (!lines.empty() && !lines.back().ends_with('\n')) lines.back() += kFileLineEnd;
        lines.push_back(formatRecordLine(tag, type ? "1" : "0", type ? "0" : "1") +
                        std::string(kFileLineEnd));
    }

    std::string out;
    for (const std::string& line : lines) out += line;
    writeFileAtomically(record_file, out);
    return true;
}

std::string TOOL_RECORD::writeProblem() {
    try {
        const FileLock lock(lockFileFor(resolveWriteTarget(record_file)));
        // Read under the lock, so the write below does not put older bytes over another process's
        // update.
        const std::string bytes =
            isMissing(record_file) ? std::string() : readFileBytes(record_file);
        writeFileAtomically(record_file, bytes);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

bool TOOL_RECORD::ClearRecord() {
    // The totals drop to 0 even if emptying the file then fails.
    TotalSuccessCount = 0;
    TotalFailCount = 0;
    try {
        // Keeps an update in progress elsewhere from writing the old counts back after the reset.
        const FileLock lock(lockFileFor(resolveWriteTarget(record_file)));
        writeFileAtomically(record_file, std::string_view());
        consoleLine("reset record_file");
        return true;
    } catch (const std::exception& e) {
        consoleWarning(std::string("record file not cleared: ") + e.what());
        return false;
    }
}

}  // namespace zn417
