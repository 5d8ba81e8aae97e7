#pragma once
// The operator of OperatorSwap: watches what the host sends to one socket, takes the
// burned chip away and puts a new one in. Not thread-safe, like the model: every call
// is made with the simulated chip's lock held (by the endpoint's thread, or by a test
// through SimulatedChip), and onRemoved is called there too.
#include <cstdint>
#include <functional>
#include <optional>

#include "sim/chip_config.h"
#include "sim/chip_model.h"

namespace zn417::sim {

// Programs a chip's WIFI_MAC1 (eFuse image bytes 60..65) with the low 48 bits of mac.
void burnWifiMac1(EfuseModel& efuse, std::uint64_t mac);

class ChipSwapper {
  public:
    // `firstWifiMac1`: the socket's first chip's (0: none), which swap.wifiMac1Step
    // counts on from.
    ChipSwapper(OperatorSwap swap, std::uint64_t seed, std::uint64_t firstWifiMac1 = 0);

    bool enabled() const { return swap_.awayMs >= 0; }
    // How long a chip pulled by a step's swap fault stays away.
    static constexpr int kStepSwapAwayMs = 2000;
    // The host is about to send bytes to the socket: a chip that a step's swap fault
    // wants pulled goes now (the host has its answer to the step).
    void hostSending(ChipModel& model, Clock::time_point now);
    // The host sent these bytes to the socket (before the chip takes them).
    void hostSent(const Bytes& bytes, Clock::time_point now);
    // Takes the chip away, or puts a new one into `model`, when its time has come.
    void advance(ChipModel& model, Clock::time_point now);
    // No chip in the socket: the line is silent and what the host sends is lost.
    bool chipAway() const { return away_; }
    // When advance() next has something to do; nullopt: only after more input.
    std::optional<Clock::time_point> nextChange() const;
    // A hand at the socket other than the operator's (tests): empties it or fills it.
    // A chip taken out this way comes back only by that hand, never by the operator's.
    void setAway(bool away) {
        away_ = away;
        heldOut_ = away;
    }
    // The host sent these bytes into the empty socket; each auto-baud "U" is one look.
    void sentWhileAway(const Bytes& bytes);
    int looksWhileAway() const { return looksWhileAway_; }
    // Chips put in so far (0 while the first is still in place).
    int swaps() const { return swaps_; }

    // Sees each chip as it is taken away (its flash, its wire log), before the new one.
    std::function<void(const ChipModel&)> onRemoved;

  private:
    void putNewChip(ChipModel& model);
    bool pullForStep(ChipModel& model, Clock::time_point now);

    OperatorSwap swap_;
    std::uint64_t seed_;
    std::uint64_t firstWifiMac1_;
    FaultRng rng_;
    bool worked_ = false;  // the host did more than look for the chip in the socket
    Clock::time_point lastWork_{};
    bool away_ = false;
    bool heldOut_ = false;  // emptied by setAway: no chip comes back at backAt_
    Clock::time_point backAt_{};
    int swaps_ = 0;
    int looksWhileAway_ = 0;
};

}  // namespace zn417::sim
