#pragma once
// What a ZN417 holds behind its boot shell: the 2 MiB serial flash (NOR: programming only
// clears bits, an erase sets them), the flash controller through which the JEDEC
// identification is read, the eFuse with its supply and bank-select bits and the
// retention words that present it, and plain memory for every other register.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

namespace zn417::test {

inline constexpr std::size_t kFlashSize = 2 * 1024 * 1024;
inline constexpr std::uint32_t kFirmwareMagic = 0xEDD1E164;

// Where the shell's register map puts things.
namespace reg {
inline constexpr std::uint32_t kFlashCommandAddress = 0x08D00800;  // holds the command register
inline constexpr std::uint32_t kFlashDataAddress = 0x08D00804;     // holds the data register
inline constexpr std::uint32_t kFlashGo = 0x08D00810;
inline constexpr std::uint32_t kFlashLength = 0x08D00814;
inline constexpr std::uint32_t kEfuseSupply = 0xCCB0B010;   // bit 7: programming supply on
inline constexpr std::uint32_t kEfuseControl = 0xC2000110;  // 0x1000: program the addressed bit
inline constexpr std::uint32_t kEfuseBank = 0xC2000114;     // bit 4: bank 1
inline constexpr std::uint32_t kEfuseBitAddress = 0xC2000130;
inline constexpr std::uint32_t kRetentionFirst = 0xD9003FFC;  // then downwards, 72 words
inline constexpr std::uint32_t kRetentionLast = 0xD9003EE0;
inline constexpr std::uint32_t kXipBase = 0x80000000;  // the flash, mapped for reading
}  // namespace reg

// The firmware's kept areas: where each lies in the flash and how large it is.
struct FlashArea {
    const char* name;
    std::size_t offset;
    std::size_t size;
};
inline constexpr FlashArea kFlashAreas[] = {
    {"bl", 0x000000, 0x10000},       {"rom_boot", 0x010000, 0x1000}, {"pad", 0x011000, 0x1000},
    {"main", 0x012000, 0xEE000},     {"fota", 0x100000, 0xC0000},    {"fs", 0x1C0000, 0x20000},
    {"user_raw", 0x1E0000, 0x10000}, {"rf", 0x1FE000, 0x200},        {"mac", 0x1FF000, 0x100},
};
// nullptr for a name that is no area
const FlashArea* flashArea(std::string_view name);

struct EfuseCounters {
    unsigned bitsProgrammed = 0;
    unsigned programsWithoutSupply = 0;  // a program command while the supply was off
};

class ChipMemory {
  public:
    // `commandRegister`/`dataRegister`: where this chip's flash controller sits; `jedec`:
    // the three identification bytes in the order the flash sends them.
    ChipMemory(std::uint32_t commandRegister, std::uint32_t dataRegister,
               std::array<std::uint8_t, 3> jedec, bool jedecFirstByteHigh = false);

    std::uint32_t read(std::uint32_t address) const;
    void write(std::uint32_t address, std::uint32_t value);

    std::vector<std::uint8_t>& flash() { return flash_; }
    const std::vector<std::uint8_t>& flash() const { return flash_; }
    void eraseFlash();
    // NOR programming: bits only go from 1 to 0. False when it runs past the flash.
    bool programFlash(std::size_t offset, std::span<const std::uint8_t> bytes);
    bool hasFirmware() const;

    // eFuse words: bank 1 has words 0 to 7, bank 0 words 0 to 63.
    std::uint32_t efuseWord(int bank, int word) const;
    void setEfuseWord(int bank, int word, std::uint32_t value);
    // WIFI_MAC1 as it is written: aa:bb:cc:dd:ee:ff has ff at the field's first byte.
    void setWifiMac1(std::array<std::uint8_t, 6> mac);
    std::array<std::uint8_t, 6> wifiMac1() const;
    std::array<std::uint8_t, 6> wifiMac2() const;
    const EfuseCounters& efuseCounters() const { return efuseCounters_; }

    // A power-cycle clears the controller state; flash and eFuse stay.
    void powerCycle();

  private:
    std::uint32_t commandRegister_;
    std::uint32_t dataRegister_;
    std::array<std::uint8_t, 3> jedec_;
    bool jedecFirstByteHigh_;
    std::vector<std::uint8_t> flash_;
    std::array<std::uint32_t, 8> bank1_{};
    std::array<std::uint32_t, 64> bank0_{};
    std::map<std::uint32_t, std::uint32_t> registers_;
    EfuseCounters efuseCounters_;

    void runFlashCommand();
    void programEfuseBit();
    std::uint8_t efuseByte(int offset) const;  // offset in the 288-byte image order
};

}  // namespace zn417::test
