#include "sim/chip_model.h"

// Faults that begin at one step of a flow: the chip falls silent, talks noise, loses its
// line, restarts or refuses, exactly when the tool reaches that step.

namespace zn417::sim {

namespace {

constexpr std::size_t kBootNoise = 48;  // the boot ROM's output at its own rate
constexpr auto kPullDelay = std::chrono::milliseconds(0);

bool stepMatches(std::string_view step, std::string_view seen) {
    if (step.empty() || seen.substr(0, step.size()) != step) return false;
    if (seen.size() == step.size() || step.back() == ' ' || step.back() == '=') return true;
    char next = seen[step.size()];
    return next == ' ' || next == '=';
}

}  // namespace

StepFault::Kind ChipModel::stepFault(std::string_view seen, Clock::time_point now) {
    Faults& faults = config_.faults;
    const StepFault& at = faults.atStep;
    if (at.kind == StepFault::Kind::None || stepFaultBegun_ || !stepMatches(at.step, seen) ||
        ++stepsMatched_ < at.nth)
        return StepFault::Kind::None;
    stepFaultBegun_ = true;
    switch (at.kind) {
        case StepFault::Kind::Silent:
            faults.silent = true;
            out_.clear();
            break;
        case StepFault::Kind::Garbage:
            faults.garbleRate = 1.0;  // every byte sent differs from the one meant
            break;
        case StepFault::Kind::Cut:
            lineCut_ = true;
            out_.clear();
            break;
        case StepFault::Kind::Reset:
            restart(now);
            break;
        case StepFault::Kind::Nak:
            nakEveryBlock_ = seen == "block" || seen == "eot";
            break;
        case StepFault::Kind::Slow:
            faults.replyDelayMs = StepFault::kSlowStepDelayMs;
            break;
        case StepFault::Kind::Swap:
            pullAt_ = now + kPullDelay;  // its answer to the step still goes out
            break;
        case StepFault::Kind::None:
            break;
    }
    return at.kind;
}

void ChipModel::restart(Clock::time_point now) {
    out_.clear();
    boot();
    efuse_.writeRegister(EfuseModel::kSupplyRegister,
                         efuse_.supplyRegister() & ~EfuseModel::kSupplyOnBit);
    sendNoise(kBootNoise, now);
}

}  // namespace zn417::sim
