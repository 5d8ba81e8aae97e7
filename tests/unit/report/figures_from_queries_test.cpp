// The database's grouped queries give the figures that the report gave when it held
// every result in memory, on a line with every kind of case: retries, a chip retried
// at another socket and another station, reasons with numbers, a chip without a
// name, hours without work, a single hour, a station whose clock is behind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "report/line_figures.h"
#include "report/report_json.h"
#include "report/scratch_results.h"
#include "store/sqlite_production_db.h"
#include "store/trace_time.h"
#include "unit/report/reference_figures.h"

namespace zn417 {
namespace {

using Json = nlohmann::ordered_json;

struct Station {
    const char* host;
    const char* offset;  // the station's zone
    int offsetSeconds;
    std::int64_t clockBehind;  // seconds its clock is behind the others'
};
constexpr Station kStations[] = {{"st1", "+0100", 3600, 0},
                                 {"st2", "+0100", 3600, 0},
                                 {"st10", "+0530", 19800, 0},
                                 {"st3", "+0100", 3600, 3 * 3600}};

// Kept to the millisecond, as the database keeps it.
double ms(double seconds) {
    return std::strtod(fmt::format("{:.3f}", seconds).c_str(), nullptr);
}

StoredResult resultAt(std::int64_t utc, const Station& s, int socket, const std::string& mac,
                      bool success, const std::string& reason, int k) {
    StoredResult r;
    const std::int64_t shown = utc - s.clockBehind;
    const std::int64_t wall = shown + s.offsetSeconds;
    r.entry.time = fmt::format("{}:{:02}{}", wallClockText(wall), wall % 60, s.offset);
    r.entry.host = s.host;
    r.entry.port = fmt::format("COM{}", socket);
    r.entry.operation = "burn";
    r.entry.rate = 921600;
    r.entry.wifiMac1 = mac;
    r.entry.success = success;
    r.entry.reason = reason;
    r.entry.phases = {ms(0.2 + (k % 5) * 0.013),  k % 3 == 0 ? 0.0 : ms(1.5 + (k % 7) * 0.1),
                      ms(2.0 + (k % 4) * 0.25),   ms(20.0 + (k % 11) * 0.37),
                      k % 3 == 0 ? 0.0 : ms(1.1), ms(success ? 3.0 + (k % 2) : 0.4)};
    return r;
}

std::vector<StoredResult> line() {
    const std::int64_t start = *wallClockOf("2026-12-15T06:00");  // UTC
    const char* reasons[] = {"the two reads differ first at offset 0x{:x}",
                             "block {} not acknowledged after 6 sends", "sync port error",
                             "chip 02:00:00:00:{:02x}:01 already burned", ""};
    std::vector<StoredResult> results;
    std::int64_t t = start;
    for (int k = 0; k < 240; ++k) {
        t += 37 + (k == 120 ? 6 * 3600 : 0);  // a morning, hours of nothing, an afternoon
        const Station& s = kStations[k % 4];
        const int socket = 1 + (k / 4) % 8 + (k % 9 == 0 ? 2 : 0);
        std::string mac = fmt::format("02:00:00:00:{:02x}:{:02x}", k / 256, k % 256);
        if (k % 23 == 0) mac = k % 2 == 0 ? "" : "00:00:00:00:00:00";
        // socket 3 of st2 is worn
        const bool worn = std::string(s.host) == "st2" && socket == 3;
        const bool success = worn ? k % 3 == 0 : k % 5 != 0;
        const std::string reason = success ? "" : fmt::format(fmt::runtime(reasons[k % 5]), k * 16);
        results.push_back(resultAt(t, s, socket, mac, success, reason, k));
        if (!success && k % 2 == 0) {  // retried at another socket of the same station
            t += 5;
            results.push_back(
                resultAt(t, s, socket % 8 + 1, mac, k % 4 != 0, "sync port error", k + 1));
        }
        if (!success && k % 3 == 0) {  // and at another station, whose clock is behind
            t += 3;
            results.push_back(resultAt(t + 4 * 3600, kStations[3], 5, mac, true, "", k + 2));
        }
    }
    StoredResult unreadable = results.front();
    unreadable.entry.time = "2026-12-15 09:00:00";
    results.push_back(unreadable);
    StoredResult efuse = results.back();
    efuse.entry.time = results[5].entry.time;
    efuse.entry.operation = "efuse";
    results.push_back(efuse);
    return results;
}

// The figures as JSON without the sockets' rates, which the first report did not show.
Json comparable(const LineFigures& figures) {
    Json json = reportJson(figures);
    for (Json& socket : json["first_pass_yield"]["sockets"]) {
        socket.erase("rate");
        socket.erase("rates_lowered");
    }
    json["period"].erase("until");
    json["period"].erase("stations");
    return json;
}

TEST(FiguresFromQueries, EqualTheFiguresFromEveryResultInMemory) {
    const std::vector<StoredResult> results = line();
    ScratchResults db;
    for (const StoredResult& r : results) db.add(r);
    struct Case {
        const char* name;
        std::optional<std::int64_t> since;
    };
    const Case cases[] = {
        {"the whole line", std::nullopt},
        {"the afternoon", wallClockOf("2026-12-15T12:00")},
        {"its last hour only", wallClockOf("2026-12-15T16:00")},
        {"after the last burn", wallClockOf("2026-12-16")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportPeriod period;
        period.since = c.since;
        const LineFigures expected = reference::lineFiguresOf(results, std::nullopt, period);
        const LineFigures got = lineFiguresOf(db.db(), period, std::nullopt);
        EXPECT_EQ(comparable(got).dump(1), comparable(expected).dump(1));
        EXPECT_GT(expected.burns + (c.since == cases[3].since ? 1 : 0), 0);
    }
    const LineFigures whole = reference::lineFiguresOf(results, std::nullopt, {});
    ASSERT_GE(whole.yield.sockets.size(), 10u);
    EXPECT_GT(whole.failures.reasons.size(), 3u);
}

// --until and --station select their results only; a chip first tried at a station
// left out is no first attempt at the stations shown.
TEST(FiguresFromQueries, UntilAndStationsSelectTheirResultsOnly) {
    const std::vector<StoredResult> results = line();
    ScratchResults db;
    for (const StoredResult& r : results) db.add(r);
    ReportPeriod period;
    period.until = wallClockOf("2026-12-15T14:00");
    period.stations = {"st2", "st10"};
    const LineFigures expected = reference::lineFiguresOf(results, std::nullopt, period);
    const LineFigures got = lineFiguresOf(db.db(), period, std::nullopt);
    EXPECT_EQ(comparable(got).dump(1), comparable(expected).dump(1));
    EXPECT_EQ(got.yield.stations.size(), 2u);
}

}  // namespace
}  // namespace zn417
