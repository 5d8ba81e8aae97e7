#pragma once
// How long a chip's phases take per station: median and 95th percentile of each
// phase and of the whole, over the station's successful burns (a failed burn's
// phases end early and would pull the figures down). A phase that did not run (0 s:
// no kept areas, no verify) is left out of that phase's figures.
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "report/natural_order.h"

namespace zn417 {

inline constexpr std::array<std::string_view, 7> kPhaseNames = {
    "sync", "backup", "erase", "transfer", "restore", "verify", "total"};

struct PhaseSpread {
    std::size_t count = 0;  // burns in which the phase ran
    double median = 0.0;    // seconds
    double p95 = 0.0;
};

struct StationPhases {
    std::string host;
    long burns = 0;                                      // successful burns
    std::array<PhaseSpread, kPhaseNames.size()> phases;  // in the order of kPhaseNames
};

// A spread's figures are the values below which half and 95 % of the values lie,
// linear between the two closest ranks (so the median of 1, 2, 3, 4 is 2.5), as
// PostgreSQL's percentile_cont, of the values as the database keeps them counted (to
// three digits from a second on: at most 0.5 % off). The spreads from each phase's
// values counted by value, handed over in order of station, phase and value: only a
// few ranks are kept, never the values.
class PhaseSpreadBuilder {
  public:
    // `burns` successful burns of `host`.
    void addBurns(const std::string& host, long burns);
    // `count` times `seconds` in phase `phase` (an index of kPhaseNames) at `host`,
    // of `total` values of that phase there.
    void addValue(const std::string& host, std::size_t phase, double seconds, long count,
                  long total);
    // Stations in natural order of their host names.
    std::vector<StationPhases> stations();

  private:
    struct Rank {
        double fraction;
        std::size_t below = 0, above = 0;  // the ranks between which it lies
        double belowValue = 0.0, aboveValue = 0.0;
    };
    void finishGroup();

    std::map<std::string, StationPhases, NaturalLess> stations_;
    std::string host_;  // the group being read: its station and phase
    std::size_t phase_ = 0;
    long total_ = 0;
    long seen_ = 0;  // values of the group read so far
    std::array<Rank, 2> ranks_{Rank{0.5}, Rank{0.95}};
};

}  // namespace zn417
