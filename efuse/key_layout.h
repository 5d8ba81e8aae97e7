#pragma once
// Where the secure-boot key goes in the eFuse. Key byte i lands in one byte of one
// word; its bit j at bit address 32 * word + 8 * byte + j of that bank:
//   i  0..27: bank 0, word 6 - i / 4, byte i % 4
//   i 28..35: bank 1, word 7 - (i - 28) / 4, byte (i - 28) % 4
// These 36 cells are exactly the SECURE_KEY field of the eFuse image.
#include <cstdint>

namespace zn417 {

inline constexpr int KEY_SIZE = 36;
inline constexpr int KEY_SIZE_INEFUSE0 = 28;
inline constexpr int efuse0_start_address_word = 6;
inline constexpr int efuse1_start_address_word = 7;

struct EfuseCell {
    int bank = 0;
    int word = 0;
    int byte = 0;

    bool operator==(const EfuseCell&) const = default;
};

// The cell of key byte i (0 to KEY_SIZE - 1).
[[nodiscard]] constexpr EfuseCell keyByteCell(int i) {
    if (i < KEY_SIZE_INEFUSE0) return {0, efuse0_start_address_word - i / 4, i % 4};
    const int n = i - KEY_SIZE_INEFUSE0;
    return {1, efuse1_start_address_word - n / 4, n % 4};
}

// The bit address, within its bank, of bit j (0 = least significant) of key byte i.
[[nodiscard]] constexpr std::uint32_t keyBitAddress(int i, int j) {
    const EfuseCell cell = keyByteCell(i);
    return static_cast<std::uint32_t>(32 * cell.word + 8 * cell.byte + j);
}

}  // namespace zn417
