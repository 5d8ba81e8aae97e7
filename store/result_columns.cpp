/*
 * Turns a stored result into the texts of its table row and back, and builds the SQL column lists
 * from the same table of names. Writing and reading both go by position, so the names, the values
 * listed in resultColumnValues and the indexes used in storedResultOf have to change together.
 * Reading does not fail on a bad number: text that does not parse becomes 0.
 */
#include "store/result_columns.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "store/failure.h"
#include "store/trace_time.h"
#include "store/utf8.h"

namespace zn417 {

// A new name also needs a type from columnType, which falls back to plain TEXT.
const std::array<std::string_view, kResultColumnCount> kResultColumns = {
    "id",        "at_utc",       "local_time", "host",       "port",         "operation",
    "mode",      "rate",         "image_path", "image_size", "image_sha256", "jedec",
    "wifi_mac1", "wifi_mac2",    "success",    "reason",     "sync_s",       "backup_s",
    "erase_s",   "transfer_s",   "restore_s",  "verify_s",   "socket",       "adapter",
    "rate_note", "failure_kind",
};

namespace {

// Column types; numbers that both engines store as such.
std::string_view columnType(std::string_view column) {
    if (column == "id") return "TEXT PRIMARY KEY";
    if (column == "at_utc" || column == "image_size") return "BIGINT NOT NULL";
    if (column == "rate" || column == "success") return "INTEGER NOT NULL";
    // Chosen by suffix, sync_s to verify_s: a text column whose name ended in _s would be made a
    // number.
    if (column.ends_with("_s")) return "DOUBLE PRECISION NOT NULL";
    // The default lets ALTER TABLE add a NOT NULL column to a table that already holds rows.
    for (auto added : kAddedResultColumns)
        if (column == added) return "TEXT NOT NULL DEFAULT ''";
    return "TEXT NOT NULL";
}

// Kept to the millisecond: 1.23456 is stored as "1.235".
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

template <typename Number>
Number numberOf(const std::string& text) {
    // from_chars leaves the value alone when it fails, so empty or out-of-range text gives this 0;
    // "12x" gives 12.
    Number value{};
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Texts may carry a chip's bytes (a reason quoting its reply) or a path in the
// system's own encoding; PostgreSQL refuses a row with malformed UTF-8 or a NUL,
// and one refused row would hold up the whole outbox behind it.
std::string storable(std::string text) {
    // Each pass replaces one byte with an ASCII character, so the length stays and the search
    // comes to an end.
    for (std::size_t at = firstInvalidUtf8(text); at < text.size(); at = firstInvalidUtf8(text)) {
        text[at] = '?';
    }
    // A NUL is valid UTF-8, so the loop above does not catch it.
    for (char& c : text)
        if (c == '\0') c = '?';
    return text;
}

double secondsOf(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

std::string resultColumnList() {
    std::string list;
    for (auto column : kResultColumns) list += (list.empty() ? "" : ", ") + std::string(column);
    return list;
}

std::string addResultColumnSql(std::string_view column, bool ifNotExists) {
    return "ALTER TABLE results ADD COLUMN " + std::string(ifNotExists ? "IF NOT EXISTS " : "") +
           std::string(column) + " " + std::string(columnType(column));
}

std::string resultColumnDefinitions() {
    std::string list;
    for (auto column : kResultColumns)
        list += (list.empty() ? "" : ", ") + std::string(column) + " " +
                std::string(columnType(column));
    return list;
}

std::array<std::string, kResultColumnCount> resultColumnValues(const StoredResult& r) {
    const TraceEntry& e = r.entry;
    // at_utc is derived from the entry's time; a time that cannot be read gives 0, which the
    // report summaries key under the empty hour.
    std::array<std::string, kResultColumnCount> values = {
        r.id,
        std::to_string(traceTimeSeconds(e.time).value_or(0)),
        e.time,
        e.host,
        e.port,
        e.operation,
        e.mode,
        std::to_string(e.rate),
        e.image.path,
        std::to_string(e.image.size),
        e.image.sha256,
        e.jedec,
        e.wifiMac1,
        e.wifiMac2,
        e.success ? "1" : "0",
        e.reason,
        seconds(e.phases.sync),
        seconds(e.phases.backup),
        seconds(e.phases.erase),
        seconds(e.phases.transfer),
        seconds(e.phases.restore),
        seconds(e.phases.verify),
        e.socket,
        e.adapter,
        e.rateNote,
        std::string(failureKindName(e.failureKind))};
    for (auto& value : values) value = storable(std::move(value));
    return values;
}

// The at_utc text, v[1], is not read back, since the entry's time in v[2] is what it was derived
// from.
StoredResult storedResultOf(const std::array<std::string, kResultColumnCount>& v) {
    StoredResult r;
    r.id = v[0];
    TraceEntry& e = r.entry;
    e.time = v[2];
    e.host = v[3];
    e.port = v[4];
    e.operation = v[5];
    e.mode = v[6];
    e.rate = numberOf<unsigned>(v[7]);
    e.image.path = v[8];
    e.image.size = numberOf<std::uint64_t>(v[9]);
    e.image.sha256 = v[10];
    e.jedec = v[11];
    e.wifiMac1 = v[12];
    e.wifiMac2 = v[13];
    // "1" is what resultColumnValues writes; "t" is PostgreSQL's text for a true boolean.
    e.success = v[14] == "1" || v[14] == "t";
    e.reason = v[15];
    e.phases = {secondsOf(v[16]), secondsOf(v[17]), secondsOf(v[18]),
                secondsOf(v[19]), secondsOf(v[20]), secondsOf(v[21])};
    // A row stored before results named their socket: the port was the socket.
    e.socket = v[22].empty() ? e.port : v[22];
    e.adapter = v[23];
    e.rateNote = v[24];
    // Comes last because it is also handed the entry, whose other fields are filled by now.
    e.failureKind = storedFailureKind(v[25], e);
    return r;
}

}  // namespace zn417
