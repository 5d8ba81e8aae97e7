#include <gtest/gtest.h>

#include "device/flash_capacity.h"

namespace zn417 {
namespace {

using std::chrono::milliseconds;

// The wait for an erase grows with the part the chip names, up to the largest flash of
// the family, whatever capacity byte a broken or hostile identification gives.
TEST(ChipEraseBound, FollowsThePartsSizeUpToTheLargestFlash) {
    struct Case {
        std::uint32_t jedec;
        milliseconds bound;
    };
    for (const Case& c : {
             Case{0x1040EF, milliseconds(781 + 5000)},     // 64 KiB
             Case{0x1540C8, milliseconds(25000 + 5000)},   // 2 MiB
             Case{0x1840EF, milliseconds(200000 + 5000)},  // 16 MiB
             Case{0x1B40EF, milliseconds(200000 + 5000)},  // 128 MiB: no part of this family
             Case{0xFF40EF, milliseconds(200000 + 5000)},  // no size at all
         }) {
        EXPECT_EQ(chipEraseBound(flashCapacityOfJedec(c.jedec)), c.bound) << std::hex << c.jedec;
    }
}

}  // namespace
}  // namespace zn417
