// A flash read back twice: the flash is blamed only for what both reads show.
#include "device/verify_verdict.h"

#include <gtest/gtest.h>

namespace zn417 {
namespace {

// Gives verifyVerdict an eight-byte image with two altered copies as the read-backs, and checks
// the message and the kind name of each result. A clean second read yields an empty verdict even
// though the first was damaged.
TEST(VerifyVerdict, FlashOrLineIsNamedWithTheFirstOffset) {
    const Bytes image = {1, 2, 3, 4, 5, 6, 7, 8};
    // Works on a copy, so {{5, 0}} turns the 6 at offset 5 into 0 and the image stays intact.
    auto with = [&](std::initializer_list<std::pair<std::size_t, std::uint8_t>> changes) {
        Bytes b = image;
        for (auto [at, value] : changes) b[at] = value;
        return b;
    };
    struct Case {
        const char* name;
        Bytes first, second;
        std::string verdict;
        std::string kind;  // what the trace and the report count it as
    };
    // In the third case offset 1 is wrong in one read only, so offset 6, wrong in both, is the one
    // named.
    const std::vector<Case> cases = {
        {"second read clean", with({{3, 9}}), image, "", ""},
        {"both show the byte", with({{5, 0}}), with({{5, 0}}),
         "verify failed: flash differs from the image at offset 0x5", "flash_differs"},
        {"the flash's difference, past a damaged byte", with({{1, 0}, {6, 0}}), with({{6, 0}}),
         "verify failed: flash differs from the image at offset 0x6", "flash_differs"},
        {"each read damaged elsewhere", with({{2, 0}}), with({{4, 0}}),
         "verify failed: transport error: the two read-backs differ at offset 0x2",
         "read_backs_differ"},
        {"the same wrong byte twice is the flash's", with({{7, 0xFF}}), with({{7, 0xFF}}),
         "verify failed: flash differs from the image at offset 0x7", "flash_differs"},
    };
    for (const auto& c : cases) {
        const Failure verdict = verifyVerdict(image, c.first, c.second);
        EXPECT_EQ(verdict.english(), c.verdict) << c.name;
        EXPECT_EQ(failureKindName(verdict.kind()), c.kind) << c.name;
    }
}

}  // namespace
}  // namespace zn417
