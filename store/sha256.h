#pragma once
// SHA-256 (FIPS 180-4) of a byte stream, for the production trace's image digest.
// Our own: zn417_core builds for Windows too and needs no crypto library for one
// digest; checked against the standard test vectors.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zn417 {

class Sha256 {
  public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void update(const void* data, std::size_t size);
    void update(std::string_view text) { update(text.data(), text.size()); }
    // Ends the message; the object is spent afterwards.
    [[nodiscard]] Digest finish();

  private:
    void block(const std::uint8_t* p);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes so far
};

// Lower-case hexadecimal, 64 characters.
[[nodiscard]] std::string hexOfDigest(const Sha256::Digest& digest);
// The digest of a whole file; throws std::system_error naming the file.
[[nodiscard]] std::string sha256OfFile(const std::filesystem::path& path);

}  // namespace zn417
