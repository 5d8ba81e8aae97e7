/*
 * Works out each station's median and 95th percentile from counted values in one pass. The first
 * addValue() of a host and phase fixes which ranks are needed, and seen_ tells when a call covers
 * them. A change of host or phase, or a call of stations(), makes finishGroup() interpolate and
 * store the result, so a group's values must arrive together and in rising order.
 */
#include "report/phase_statistics.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "report/natural_order.h"

namespace zn417 {

void PhaseSpreadBuilder::addBurns(const std::string& host, long burns) {
    StationPhases& station = stations_[host];
    station.host = host;
    station.burns += burns;
}

void PhaseSpreadBuilder::addValue(const std::string& host, std::size_t phase, double seconds,
                                  long count, long total) {
    if (phase >= kPhaseNames.size() || count <= 0 || total <= 0) return;
    if (seen_ > 0 && (host != host_ || phase != phase_)) finishGroup();
    if (seen_ == 0) {
        host_ = host;
        phase_ = phase;
        total_ = total;
        for (Rank& r : ranks_) {
            // Ranks count from 0: four values give 0.95 * 3 = 2.85, between ranks 2 and 3, so 1,
            // 2, 3, 4 yield 3 + 0.85 * 1 = 3.85.
            const double rank = r.fraction * static_cast<double>(total - 1);
            r.below = static_cast<std::size_t>(std::floor(rank));
            // With a single value both ranks are 0.
            r.above = std::min<std::size_t>(r.below + 1, static_cast<std::size_t>(total - 1));
        }
    }
    // The values at ranks seen_ .. seen_ + count - 1 are all `seconds`.
    const auto first = static_cast<std::size_t>(seen_);
    const auto last = first + static_cast<std::size_t>(count);
    for (Rank& r : ranks_) {
        if (r.below >= first && r.below < last) r.belowValue = seconds;
        if (r.above >= first && r.above < last) r.aboveValue = seconds;
    }
    seen_ += count;
}

void PhaseSpreadBuilder::finishGroup() {
    if (seen_ == 0) return;
    StationPhases& station = stations_[host_];
    station.host = host_;
    PhaseSpread& spread = station.phases[phase_];
    spread.count = static_cast<std::size_t>(seen_);
    double* figures[] = {&spread.median, &spread.p95};
    for (std::size_t k = 0; k < ranks_.size(); ++k) {
        const Rank& r = ranks_[k];
        const double rank = r.fraction * static_cast<double>(total_ - 1);
        *figures[k] =
            r.belowValue + (rank - static_cast<double>(r.below)) * (r.aboveValue - r.belowValue);
    }
    // Makes the next value start a new group.
    seen_ = 0;
}

std::vector<StationPhases> PhaseSpreadBuilder::stations() {
    finishGroup();
    std::vector<StationPhases> out;
    for (auto& [host, station] : stations_) out.push_back(std::move(station));
    stations_.clear();
    return out;
}

}  // namespace zn417
