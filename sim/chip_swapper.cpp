#include "sim/chip_swapper.h"

#include <algorithm>
#include <chrono>

namespace zn417::sim {

namespace {

// What a tool sends while it only looks for a chip: the auto-baud "U", CANs that end a
// receiver, line ends and a rate command ("b 921600"). Anything else is work on the chip.
bool onlyLooksForAChip(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) {
        return b == 'U' || b == 0x18 || b == '\r' || b == '\n' || b == 'b' || b == ' ' ||
               (b >= '0' && b <= '9');
    });
}

}  // namespace

// WIFI_MAC1 is eFuse image bytes 60..65: bank 0 word 7 and the low half of word 8.
void burnWifiMac1(EfuseModel& efuse, std::uint64_t mac) {
    efuse.burnWord(0, 7, static_cast<std::uint32_t>(mac));
    efuse.burnWord(0, 8, static_cast<std::uint32_t>((mac >> 32) & 0xFFFF));
}

ChipSwapper::ChipSwapper(OperatorSwap swap, std::uint64_t seed, std::uint64_t firstWifiMac1)
    : swap_(swap),
      seed_(seed),
      firstWifiMac1_(firstWifiMac1),
      rng_(seed * 0x2545F4914F6CDD1DULL + 7) {}

// A step's swap fault: the chip is pulled when the host sends again, so its answer to
// the step is out.
bool ChipSwapper::pullForStep(ChipModel& model, Clock::time_point now) {
    const auto pullAt = model.pullAt();
    if (away_ || !pullAt || now < *pullAt) return false;
    if (onRemoved) onRemoved(model);
    backAt_ = now + std::chrono::milliseconds(kStepSwapAwayMs);
    away_ = true;
    worked_ = false;
    return true;
}

void ChipSwapper::hostSending(ChipModel& model, Clock::time_point now) {
    pullForStep(model, now);
}

void ChipSwapper::hostSent(const Bytes& bytes, Clock::time_point now) {
    if (!enabled() || away_ || onlyLooksForAChip(bytes)) return;
    worked_ = true;
    lastWork_ = now;
}

void ChipSwapper::advance(ChipModel& model, Clock::time_point now) {
    if (away_) {
        if (!heldOut_ && now >= backAt_) putNewChip(model);
        return;
    }
    if (!enabled()) return;
    if (worked_ && now >= lastWork_ + std::chrono::milliseconds(swap_.idleMs)) {
        if (onRemoved) onRemoved(model);
        const auto spread = swap_.spreadMs > 0 ? rng_.next() % (swap_.spreadMs + 1) : 0;
        backAt_ = now + std::chrono::milliseconds(swap_.awayMs + static_cast<int>(spread));
        away_ = true;
        worked_ = false;
    }
}

void ChipSwapper::putNewChip(ChipModel& model) {
    ++swaps_;
    ChipConfig config = model.config();
    config.faults.seed = seed_ + 0x10000ULL * static_cast<std::uint64_t>(swaps_);
    config.faults.atStep = {};  // a step's fault belonged to the chip taken away
    config.wifiMac1 = 0;        // the new chip's own is burned below
    model = ChipModel(config);
    // A locally administered address, one per socket and chip, written first byte
    // first: 02:5a:SS:SS:NN:NN for socket seed SSSS and chip NNNN.
    std::uint64_t mac =
        (0x025AULL << 32) | ((seed_ & 0xFFFF) << 16) | static_cast<std::uint64_t>(swaps_ & 0xFFFF);
    if (swap_.wifiMac1Step != 0 && firstWifiMac1_ != 0)
        mac = firstWifiMac1_ + static_cast<std::uint64_t>(swaps_) * swap_.wifiMac1Step;
    burnWifiMac1(model.efuse(), mac);
    away_ = false;
}

void ChipSwapper::sentWhileAway(const Bytes& bytes) {
    looksWhileAway_ += static_cast<int>(std::count(bytes.begin(), bytes.end(), 'U'));
}

std::optional<Clock::time_point> ChipSwapper::nextChange() const {
    if (away_ && heldOut_) return std::nullopt;
    if (away_) return backAt_;  // also a chip pulled by a step's swap fault
    if (!enabled()) return std::nullopt;
    if (worked_) return lastWork_ + std::chrono::milliseconds(swap_.idleMs);
    return std::nullopt;
}

}  // namespace zn417::sim
