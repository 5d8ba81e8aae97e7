#include "device/rate_fallback.h"

#include <gtest/gtest.h>

namespace zn417 {
namespace {

TEST(RateFallback, StepsDownTheListNotBelow115200) {
    EXPECT_EQ(nextLowerRate(1500000), 921600u);
    EXPECT_EQ(nextLowerRate(921600), 115200u);
    EXPECT_EQ(nextLowerRate(2000000), 1500000u);  // a rate off the list steps onto it
    EXPECT_EQ(nextLowerRate(460800), 115200u);
    EXPECT_EQ(nextLowerRate(115200), std::nullopt);
    EXPECT_EQ(nextLowerRate(9600), std::nullopt);
}

TEST(RateFallback, NextChipStartsWhereTheSocketHeldAndNeverAboveTheChosenRate) {
    struct Case {
        std::optional<HeldRate> held;
        unsigned chosen;
        unsigned start;
    };
    for (const Case& c : {
             Case{std::nullopt, 1500000, 1500000}, Case{HeldRate{921600, 0}, 1500000, 921600},
             Case{HeldRate{921600, 49}, 1500000, 921600},
             Case{HeldRate{921600, 50}, 1500000, 1500000},  // one step higher again
             Case{HeldRate{115200, 50}, 1500000, 921600},   // one step, not to the top
             Case{HeldRate{115200, 50}, 460800, 460800},    // the step stops at the chosen
             Case{HeldRate{921600, 0}, 921600, 921600},
             Case{HeldRate{921600, 3}, 115200, 115200},  // the operator chose lower since
         }) {
        EXPECT_EQ(startRateOf(c.held, c.chosen), c.start)
            << (c.held ? c.held->rate : 0) << "/" << (c.held ? c.held->cleanChips : 0) << " "
            << c.chosen;
    }
}

TEST(RateFallback, WhatTheSocketRemembersAfterAChip) {
    const std::optional<HeldRate> none;
    struct Case {
        std::optional<HeldRate> held;
        unsigned started, burned;
        bool success;
        std::optional<HeldRate> after;
        unsigned lineFailedAt = 0;
    };
    constexpr unsigned kChosen = 1500000;
    for (const Case& c : {
             Case{none, kChosen, kChosen, true, none},                // holds the chosen
             Case{none, kChosen, 921600, true, HeldRate{921600, 0}},  // lowered
             Case{HeldRate{921600, 7}, 921600, 921600, true, HeldRate{921600, 8}},
             Case{HeldRate{921600, 49}, 921600, 921600, true, HeldRate{921600, 50}},
             Case{HeldRate{921600, 50}, kChosen, kChosen, true, none},  // the step up held
             Case{HeldRate{115200, 50}, 921600, 921600, true, HeldRate{921600, 0}},
             // the step up failed on the line and fell back: counting starts again
             Case{HeldRate{921600, 50}, kChosen, 921600, true, HeldRate{921600, 0}},
             Case{HeldRate{921600, 5}, 921600, 115200, true, HeldRate{115200, 0}},
             // a chip that failed for another reason says nothing of the line
             Case{HeldRate{921600, 5}, 921600, 115200, false, HeldRate{921600, 5}},
             Case{none, kChosen, kChosen, false, none},
             // the line failed the chip at a rate: its socket's next chip starts lower
             Case{none, kChosen, kChosen, false, HeldRate{921600, 0}, kChosen},
             Case{HeldRate{921600, 50}, kChosen, 921600, false, HeldRate{921600, 0}, kChosen},
             Case{HeldRate{921600, 9}, 921600, 115200, false, HeldRate{115200, 0}, 921600},
             Case{HeldRate{115200, 9}, 115200, 115200, false, HeldRate{115200, 0}, 115200},
         }) {
        EXPECT_EQ(rateAfterChip(c.held, kChosen, c.started, c.burned, c.success, c.lineFailedAt),
                  c.after)
            << c.started << " -> " << c.burned << (c.success ? " ok" : " failed");
    }
}

// Fifty clean chips after a fall back, then the next one tries the higher rate.
TEST(RateFallback, FiftyCleanChipsLeadToOneStepHigher) {
    std::optional<HeldRate> held = rateAfterChip(std::nullopt, 1500000, 1500000, 921600, true);
    for (int chip = 0; chip < kCleanChipsBeforeStepUp; ++chip) {
        const unsigned start = startRateOf(held, 1500000);
        ASSERT_EQ(start, 921600u) << "chip " << chip;
        held = rateAfterChip(held, 1500000, start, start, true);
    }
    EXPECT_EQ(startRateOf(held, 1500000), 1500000u);
}

}  // namespace
}  // namespace zn417
