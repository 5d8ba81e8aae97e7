// The line report's figures as the report first computed them, from every result of
// the period in memory: the reference the database's grouped queries are checked
// against.
#include "unit/report/reference_figures.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <unordered_set>
#include <utility>

#include "report/natural_order.h"
#include "store/chip_name.h"
#include "store/failure.h"
#include "unit/report/timed_result.h"

namespace zn417::reference {

namespace {

// Orders (host, port) pairs by host, then port, both in natural order, so COM2 comes before COM10
// where a plain string comparison would put it after.
struct SocketLess {
    bool operator()(const std::pair<std::string, std::string>& a,
                    const std::pair<std::string, std::string>& b) const {
        if (a.first != b.first) return naturalLess(a.first, b.first);
        return naturalLess(a.second, b.second);
    }
};

void count(YieldCount& yield, bool success) {
    ++yield.chips;
    if (success) ++yield.firstPass;
}

}  // namespace

// Of the results (earliest first), the first attempts of their chips that `counted`.
FirstPassYield firstPassYieldOf(const std::vector<TimedResult>& results,
                                const std::function<bool(const TimedResult&)>& counted) {
    // Gives the right answer only if the results come earliest first, since the first sighting of
    // a name is taken as that chip's first attempt.
    std::unordered_set<std::string> chipsMet;  // WIFI_MAC1 of every chip seen before
    std::map<std::string, YieldCount, NaturalLess> stations;
    std::map<std::pair<std::string, std::string>, YieldCount, SocketLess> sockets;
    FirstPassYield yield;
    for (const TimedResult& timed : results) {
        const TraceEntry& e = timed.result->entry;
        // The name is entered before `counted` is asked, so an attempt outside the period or
        // stations still uses up the chip's first attempt: a chip that failed on st1 and was
        // retried on st2 counts nowhere when only st2 is selected. A result that names no chip
        // skips the set and counts at every attempt.
        if (namesAChip(e.wifiMac1) && !chipsMet.insert(e.wifiMac1).second) continue;
        if (!counted(timed)) continue;
        count(yield.line, e.success);
        count(stations[e.host], e.success);
        // A result that names no socket is grouped under its port.
        count(sockets[{e.host, e.socket.empty() ? e.port : e.socket}], e.success);
    }
    for (auto& [host, c] : stations) yield.stations.push_back({host, c});
    for (auto& [socket, c] : sockets) yield.sockets.push_back({socket.first, socket.second, c});
    return yield;
}

namespace {

constexpr std::size_t kMaxExample = 300;
constexpr std::string_view kEllipsis = "…";

// Cut at about `size` bytes, never inside a UTF-8 sequence, "…" added when cut.
std::string shortened(std::string text, std::size_t size) {
    // Past this return `text[size]` is a valid index: the first byte to be dropped.
    if (text.size() <= size) return text;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    // If the first dropped byte continues a character, the cut has moved back to that character's
    // lead byte: "ab…" cut at 3 becomes "ab" plus the ellipsis, not "ab" plus half a character.
    // The ellipsis comes on top of `size`.
    text.resize(size);
    return text + std::string(kEllipsis);
}

}  // namespace

FailurePareto failureParetoOf(const std::vector<TimedResult>& results, std::size_t listed = 25) {
    std::map<std::string, ReasonCount> byReason;
    FailurePareto pareto;
    for (const TimedResult& timed : results) {
        const TraceEntry& e = timed.result->entry;
        if (e.success) continue;
        ++pareto.failures;
        // by the kind stored, else the kind its reason reads as; a reason of no known
        // kind by its normalised text
        FailureKind kind =
            e.failureKind != FailureKind::none ? e.failureKind : failureKindOf(e.reason);
        // Neither the stored kind nor the reason's text gave a kind, so the failure is grouped by
        // its normalised text.
        if (kind == FailureKind::none) kind = FailureKind::other;
        std::string text = normalisedReason(e.reason);
        if (kind != FailureKind::other) {
            // The kind's text has "{}" where a value would stand; each becomes an ellipsis, since
            // one row covers failures with different values.
            text = failureKindEnglish(kind);
            for (std::size_t at; (at = text.find("{}")) != std::string::npos;)
                text.replace(at, 2, kEllipsis);
        }
        // The "\x01" prefix keeps free texts apart from kind names in the one map, so a reason
        // that happens to read like a kind's name does not join that kind's row.
        ReasonCount& reason =
            byReason[kind == FailureKind::other ? "\x01" + text
                                                : std::string(failureKindName(kind))];
        reason.reason = text;
        reason.kind = failureKindName(kind);
        ++reason.count;
        // Overwritten at each failure, so with results earliest first the latest reason remains as
        // the example.
        reason.example = shortened(e.reason, kMaxExample);
    }
    std::vector<ReasonCount> reasons;
    for (auto& [key, reason] : byReason) reasons.push_back(std::move(reason));
    // Stable, so reasons with equal counts stay in the map's key order and the list comes out the
    // same on each run.
    std::stable_sort(reasons.begin(), reasons.end(),
                     [](const auto& a, const auto& b) { return a.count > b.count; });
    // Failures beyond the list are still summed: counts 3, 2, 1, 1 with `listed` 3 give one other
    // failure of one other reason.
    for (std::size_t k = listed; k < reasons.size(); ++k) {
        pareto.otherFailures += reasons[k].count;
        ++pareto.otherReasons;
    }
    // Only ever shrinks; resizing a shorter list would append empty reasons.
    if (reasons.size() > listed) reasons.resize(listed);
    pareto.reasons = std::move(reasons);
    return pareto;
}

namespace {

constexpr std::int64_t kHour = 3600;

// Rounds down for times before the epoch too: for -1 the remainder -1 becomes 3599, giving hour
// -3600, not 0.
std::int64_t hourOf(std::int64_t wallClock) {
    const std::int64_t into = wallClock % kHour;
    return wallClock - (into < 0 ? into + kHour : into);
}

}  // namespace

std::vector<HourCount> chipsPerHourOf(const std::vector<TimedResult>& results) {
    std::map<std::int64_t, HourCount> hours;
    for (const TimedResult& timed : results) {
        const std::int64_t hour = hourOf(timed.time.wallClock);
        HourCount& count = hours[hour];
        count.hour = hour;
        ++(timed.result->entry.success ? count.succeeded : count.failed);
    }
    // A copy, so that the loop does not walk over the hours it adds. Each hour with work gets a
    // neighbour on both sides, and try_emplace leaves existing counts alone: work at 08:00 and
    // 12:00 gives rows 07, 08, 09, 11, 12 and 13, with 10 absent.
    std::map<std::int64_t, HourCount> framed = hours;
    for (const auto& [hour, count] : hours) {
        framed.try_emplace(hour - kHour, HourCount{hour - kHour, 0, 0});
        framed.try_emplace(hour + kHour, HourCount{hour + kHour, 0, 0});
    }
    std::vector<HourCount> out;
    for (const auto& [hour, count] : framed) out.push_back(count);
    return out;
}

namespace {

using PhaseValues = std::array<std::vector<double>, kPhaseNames.size()>;

// To the millisecond, and to three digits from a second on.
double kept(double seconds) {
    long long ms = std::llround(seconds * 1000);
    long long step = 1;
    for (long long bound = 1000; ms >= bound && bound <= 100000000000000000LL; bound *= 10)
        step *= 10;
    // Rounds half up to the step: 12345 ms has step 100 and becomes 12300, that is 12.3 s.
    if (step > 1) ms = (ms + step / 2) / step * step;
    return static_cast<double>(ms) / 1000;
}

// The order must be that of kPhaseNames, with the total last, because the callers match values to
// phases by index alone.
std::array<double, kPhaseNames.size()> secondsOf(const PhaseTimes& p) {
    const double total = p.sync + p.backup + p.erase + p.transfer + p.restore + p.verify;
    return {p.sync, p.backup, p.erase, p.transfer, p.restore, p.verify, total};
}

PhaseSpread spreadOf(const std::vector<double>& values) {
    return {values.size(), percentile(values, 0.5), percentile(values, 0.95)};
}

}  // namespace

double percentile(std::vector<double> values, double fraction) {
    // Without this, `size() - 1` would wrap around on an empty list.
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // For 1 to 20 and fraction 0.95 the rank is 18.05, so the result lies 0.05 of the way from 19
    // to 20: 19.05. The fraction must lie between 0 and 1.
    const double rank = fraction * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(rank));
    // At fraction 1.0 `below` is already the last index, and the next would be out of range.
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (rank - static_cast<double>(below)) * (values[above] - values[below]);
}

std::vector<StationPhases> phaseStatisticsOf(const std::vector<TimedResult>& results) {
    std::map<std::string, std::pair<long, PhaseValues>, NaturalLess> stations;
    for (const TimedResult& timed : results) {
        const TraceEntry& e = timed.result->entry;
        if (!e.success) continue;
        auto& [burns, values] = stations[e.host];
        ++burns;
        const auto seconds = secondsOf(e.phases);
        for (std::size_t k = 0; k < seconds.size(); ++k) {
            // Zero means the phase did not run. The upper bound keeps the milliseconds computed in
            // `kept` within a long long.
            if (std::isfinite(seconds[k]) && seconds[k] > 0.0 && seconds[k] < 1e15)
                values[k].push_back(kept(seconds[k]));
        }
    }
    std::vector<StationPhases> out;
    for (const auto& [host, station] : stations) {
        StationPhases phases{host, station.first, {}};
        for (std::size_t k = 0; k < kPhaseNames.size(); ++k)
            phases.phases[k] = spreadOf(station.second[k]);
        out.push_back(std::move(phases));
    }
    return out;
}

LineFigures lineFiguresOf(const std::vector<StoredResult>& results,
                          const std::optional<MacPoolCounts>& pool, const ReportPeriod& period) {
    LineFigures figures;
    figures.since = period.since;
    figures.until = period.until;
    figures.stations = period.stations;
    figures.pool = pool;
    auto ofStations = [&](const StoredResult& r) {
        return period.stations.empty() || std::find(period.stations.begin(), period.stations.end(),
                                                    r.entry.host) != period.stations.end();
    };
    // `since` is included and `until` is not; both are compared with the station's own wall clock,
    // not UTC.
    auto inPeriod = [&](const TimedResult& r) {
        return ofStations(*r.result) && (!period.since || r.time.wallClock >= *period.since) &&
               (!period.until || r.time.wallClock < *period.until);
    };
    // the days the period touches, for the phase times
    auto onItsDays = [&](const TimedResult& r) {
        // The first ten characters are the date, year first, so comparing text compares days. A
        // period ending at 14:00 thus takes phase times from that whole day.
        const std::string day = wallClockText(r.time.wallClock).substr(0, 10);
        // One second is taken off `until` because it is exclusive: an end at midnight must not
        // bring in the day that starts there.
        return ofStations(*r.result) &&
               (!period.since || day >= wallClockText(*period.since).substr(0, 10)) &&
               (!period.until || day <= wallClockText(*period.until - 1).substr(0, 10));
    };
    std::vector<TimedResult> all;
    for (const StoredResult& result : results) {
        if (result.entry.operation != "burn") continue;
        auto time = traceTimeOf(result.entry.time);
        if (!time) {
            // A result without a readable time cannot be placed in or out of the period, so it is
            // counted whatever the period is.
            if (ofStations(result)) ++figures.unreadableTimes;
            continue;
        }
        // Holds a pointer into `results`, which must stay unchanged while these lists are in use.
        all.push_back({&result, *time});
    }
    // Earliest first: a chip's first attempt is its earliest result, on any station.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.time.utc < b.time.utc; });
    std::vector<TimedResult> selected;
    std::vector<TimedResult> days;
    for (const TimedResult& r : all) {
        if (inPeriod(r)) selected.push_back(r);
        if (onItsDays(r)) days.push_back(r);
    }
    figures.burns = static_cast<long>(selected.size());
    figures.succeeded = std::count_if(selected.begin(), selected.end(),
                                      [](const auto& r) { return r.result->entry.success; });
    if (!selected.empty()) {
        // Earliest and latest by UTC but shown on each station's own clock, so with mixed zones
        // `first` can read later than `last`.
        figures.first = selected.front().time.wallClock;
        figures.last = selected.back().time.wallClock;
    }
    // Takes all burns, not only the selected ones, so that first attempts outside the period are
    // recognised.
    figures.yield = firstPassYieldOf(all, inPeriod);
    figures.failures = failureParetoOf(selected);
    figures.chipsPerHour = chipsPerHourOf(selected);
    figures.phases = phaseStatisticsOf(days);
    // a station's successful burns are those of the period
    for (StationPhases& station : figures.phases) station.burns = 0;
    // Each selected success also lies on one of the period's days, so its station already has an
    // entry here.
    for (const TimedResult& r : selected) {
        if (!r.result->entry.success) continue;
        for (StationPhases& station : figures.phases)
            if (station.host == r.result->entry.host) ++station.burns;
    }
    // A station without successful burns in the period stays if its days gave phase times.
    std::erase_if(figures.phases, [&](const StationPhases& s) {
        return s.burns == 0 && std::all_of(s.phases.begin(), s.phases.end(),
                                           [](const PhaseSpread& p) { return p.count == 0; });
    });
    return figures;
}

}  // namespace zn417::reference
