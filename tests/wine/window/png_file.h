#pragma once
// A PNG writer small enough for test code: 8-bit RGB, no filter, the image data in
// stored (uncompressed) deflate blocks.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace zn417::test {

// pixels: width x height, top row first, 0x00RRGGBB each (a 32-bit DIB's layout).
bool writePng(const std::filesystem::path& file, int width, int height,
              const std::vector<std::uint32_t>& pixels);

}  // namespace zn417::test
