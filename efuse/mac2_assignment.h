#pragma once
// The second MAC from the pool, once per chip, before its image: the chip's eFuse
// is read; a chip that holds a WIFI_MAC2 takes nothing; else one address is
// reserved for its WIFI_MAC1 (a retry of the same chip gets the same one),
// programmed into WIFI_MAC2 alone, read back, and only then confirmed burned. A
// failure before the first fuse bit gives the address back; one after it
// quarantines the address with the chip's WIFI_MAC1.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/chip_step.h"
#include "store/dltcfg.h"
#include "store/production_db.h"

namespace zn417 {

class EfuseCtrl;

// Where the chips sit and how the pool is watched. Each port's step holds a copy and
// uses it on the thread that burns that port's chip.
struct Mac2Source {
    ProductionDb* db = nullptr;  // shared by every port's step (callable from any thread)
    std::string station;         // host name
    std::uint64_t lowWater = 0;
    // Told (once a chip) when fewer than lowWater addresses are free, on that port's
    // thread, so several ports may call it at once; may be empty.
    std::function<void(const std::string&)> warn;
};

// Fewer free addresses than SetMacLowWater (by default this) are warned about.
inline constexpr std::uint64_t kDefaultMacLowWater = 1000;
// SetMacLowWater from the settings, else kDefaultMacLowWater.
[[nodiscard]] std::uint64_t macLowWaterOf(const DLTCFG& settings);

// Why a burn that takes second MACs cannot start (none when it can): it needs a database.
[[nodiscard]] Failure mac2SourceProblem(const ProductionDb* db);

// The step for one port.
class Mac2Assignment final : public ChipStep {
  public:
    Mac2Assignment(Mac2Source source, std::string port);
    [[nodiscard]] ChipStepOutcome run(UART_IMP& link, const std::string& wifiMac1) override;

  private:
    Mac2Source source_;
    std::string port_;
};

// The chip's WIFI_MAC2 (the image as read) as an address; nullopt when the field
// holds no bit.
[[nodiscard]] std::optional<std::uint64_t> wifiMac2Of(const EfuseCtrl& ctrl);

// What the pool says of a MAC2 found in a chip: "" when the pool lists it as burned
// for this chip, else a note. An address reserved for this chip is confirmed.
[[nodiscard]] std::string heldMac2Note(ProductionDb& db, std::uint64_t address,
                                       const std::string& wifiMac1);

}  // namespace zn417
