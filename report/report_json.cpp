/*
 * Turns the figures into one ordered JSON object, with a small helper for each nested part. Keys
 * keep the order in which they are written here, so the output is stable to read and compare.
 * Yields and phase times are rounded on the way, while counts pass through unchanged. Values that
 * are not set become null rather than being left out, so a reader finds the same top-level keys in
 * each report.
 */
#include "report/report_json.h"

#include <cmath>

namespace zn417 {

namespace {

using Json = nlohmann::ordered_json;

// To `places` decimals, printed short (0.9608, not 0.9608000000000001).
double rounded(double value, int places) {
    // For 0.96078 to 4 places: 9607.8 rounds to 9608, and dividing by 10000 gives 0.9608. Halves
    // round away from zero.
    const double scale = std::pow(10.0, places);
    return std::round(value * scale) / scale;
}

Json wallClockJson(const std::optional<std::int64_t>& wallClock) {
    return wallClock ? Json(wallClockText(*wallClock)) : Json(nullptr);
}

// The yield stays a fraction from 0 to 1, not a percentage. Stations and sockets merge these three
// keys into their own object, so a key added here appears there too.
Json yieldJson(const YieldCount& c) {
    return {{"chips", c.chips}, {"first_pass", c.firstPass}, {"yield", rounded(c.yield(), 4)}};
}

Json firstPassYieldJson(const FirstPassYield& y) {
    Json stations = Json::array();
    for (const auto& s : y.stations) {
        Json station = {{"host", s.host}};
        // update() appends the yield's keys after the host, keeping the name first in the output.
        station.update(yieldJson(s.count));
        stations.push_back(station);
    }
    Json sockets = Json::array();
    for (const auto& s : y.sockets) {
        Json socket = {{"host", s.host}, {"port", s.port}};
        socket.update(yieldJson(s.count));
        socket["rate"] = s.rate.latest;
        socket["rates_lowered"] = s.rate.lowered;
        sockets.push_back(socket);
    }
    return {{"line", yieldJson(y.line)}, {"stations", stations}, {"sockets", sockets}};
}

Json paretoJson(const FailurePareto& p) {
    Json reasons = Json::array();
    for (const auto& r : p.reasons) {
        reasons.push_back(
            {{"reason", r.reason}, {"kind", r.kind}, {"count", r.count}, {"example", r.example}});
    }
    // Failures whose reasons are not listed are summed under "other", present even when both its
    // numbers are 0.
    return {{"failures", p.failures},
            {"reasons", reasons},
            {"other", {{"failures", p.otherFailures}, {"reasons", p.otherReasons}}}};
}

Json chipsPerHourJson(const std::vector<HourCount>& hours) {
    Json out = Json::array();
    for (const auto& h : hours) {
        out.push_back(
            {{"hour", wallClockText(h.hour)}, {"succeeded", h.succeeded}, {"failed", h.failed}});
    }
    return out;
}

Json phasesJson(const std::vector<StationPhases>& stations) {
    Json out = Json::array();
    for (const auto& s : stations) {
        Json phases = Json::object();
        // Names and spreads are paired by index, so s.phases must follow the order of kPhaseNames.
        for (std::size_t k = 0; k < kPhaseNames.size(); ++k) {
            const PhaseSpread& p = s.phases[k];
            // A phase without samples is still written. Readers should look at "burns" before
            // using its median or p95.
            phases[std::string(kPhaseNames[k])] = {
                {"burns", p.count}, {"median", rounded(p.median, 3)}, {"p95", rounded(p.p95, 3)}};
        }
        out.push_back({{"host", s.host}, {"burns", s.burns}, {"seconds", phases}});
    }
    return out;
}

Json poolJson(const std::optional<MacPoolCounts>& pool) {
    // Null tells a report without a pool apart from one whose pool is empty, which has zeros.
    if (!pool) return nullptr;
    return {{"free", pool->free},
            {"reserved", pool->reserved},
            {"burned", pool->burned},
            {"quarantined", pool->quarantined}};
}

}  // namespace

Json reportJson(const LineFigures& f) {
    return {
        {"period",
         {{"since", wallClockJson(f.since)},
          {"until", wallClockJson(f.until)},
          {"stations", f.stations},
          {"first", wallClockJson(f.first)},
          {"last", wallClockJson(f.last)}}},
        {"burns", f.burns},
        {"succeeded", f.succeeded},
        {"unreadable_times", f.unreadableTimes},
        {"first_pass_yield", firstPassYieldJson(f.yield)},
        {"failure_reasons", paretoJson(f.failures)},
        {"chips_per_hour", chipsPerHourJson(f.chipsPerHour)},
        {"phase_times", phasesJson(f.phases)},
        {"mac_pool", poolJson(f.pool)},
    };
}

}  // namespace zn417
