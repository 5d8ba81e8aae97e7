/*
 * Tells a flash that truly differs from the image apart from a line that damaged the reads, by
 * comparing two read-backs byte by byte.
 */
#include "device/verify_verdict.h"

#include <fmt/format.h>

#include <algorithm>

namespace zn417 {

Failure verifyVerdict(const Bytes& image, const Bytes& first, const Bytes& second) {
    if (second == image) return {};
    const std::size_t common = std::min({image.size(), first.size(), second.size()});
    for (std::size_t i = 0; i < common; ++i) {
        if (first[i] == second[i] && first[i] != image[i]) {
            return Failure(FailureKind::verify_failed,
                           {Failure(FailureKind::flash_differs, {fmt::format("{:#x}", i)})});
        }
    }
    // The four-iterator form stops at the shorter read, so reads of unequal length that agree
    // until then give the shorter one's length as offset.
    auto apart = std::mismatch(first.begin(), first.end(), second.begin(), second.end());
    return Failure(FailureKind::verify_failed,
                   {Failure(FailureKind::read_backs_differ,
                            {fmt::format("{:#x}", apart.first - first.begin())})});
}

}  // namespace zn417
