#pragma once
// The verdict on a flash that was read back twice because the first read differed
// from the image: whether the flash differs, or the line damaged what came back.
#include "device/serial_port.h"
#include "store/failure.h"

namespace zn417 {

// None when the second read shows the image (the first was damaged on the way). The
// flash counts as differing only at an offset where both reads agree on a byte that
// is not the image's; any other difference is the line's. Both reads are complete.
[[nodiscard]] Failure verifyVerdict(const Bytes& image, const Bytes& first, const Bytes& second);

}  // namespace zn417
