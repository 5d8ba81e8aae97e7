#pragma once
// `zn417 burn`: what the operator asked for, and everything checked before any port
// opens. A burn refused here exits 2: no chip was touched and nothing is recorded.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/burn_plan.h"
#include "device/burn_result.h"
#include "efuse/mac2_assignment.h"
#include "store/production_db.h"

namespace zn417 {
class DLTCFG;
}

namespace zn417::cli {

struct BurnOptions {
    std::vector<std::string> ports;
    std::string image;
    std::string trace;
    std::string db;
    std::string mode;
    std::optional<unsigned> baud;
    std::vector<std::string> keep;
    bool json = false;
    bool verify = false;
    bool rateFallback = false;  // --rate-fallback, else SetRateFallback
    int simulate = 0;
    std::string simulateWifiMac1;  // the first simulated chip's WIFI_MAC1, "" for the default
    bool continuous = false;
    int count = 0;
    bool assignMac2 = false;
};

// What a burn that passed its checks works with.
struct CheckedBurn {
    std::unique_ptr<DLTCFG> settings;  // download_cfg.ini with the options taken in
    unsigned baud = 0;
    BurnPlan plan;
    std::unique_ptr<ProductionDb> database;  // the results' database, or null
    std::optional<BurnTrace> trace;          // when the results are traced or kept in the database
    std::optional<Mac2Source> mac2;          // --assign-mac2: the pool each chip's MAC2 comes from
};

// Checks the options, then reads download_cfg.ini (never written) and checks the
// burn they make together. nullopt, after saying why on standard error, when the
// burn is refused.
std::optional<CheckedBurn> checkBurn(const BurnOptions& o);

}  // namespace zn417::cli
