/*
 * Emulates a chip's address space: flash and eFuse words that can be read at their addresses, and
 * a map of plain registers for the rest. The tool's side goes through `read` and `write`, where a
 * write to one of two trigger registers runs a flash command or programs an eFuse bit from the
 * values written before it. The other methods let a test set up or inspect flash and eFuses
 * directly. A power cycle resets the registers only; flash and eFuses keep their contents.
 */
#include "tests/emulated_chip/chip_memory.h"

#include <algorithm>

namespace zn417::test {

namespace {
// Bits of the registers that are not the tool's: they must survive a read-modify-write.
constexpr std::uint32_t kSupplyAtReset = 0x00000024;
// Bit 0x10 is clear, so bank 0 is selected after a reset.
constexpr std::uint32_t kBankAtReset = 0x00000003;
}  // namespace

const FlashArea* flashArea(std::string_view name) {
    for (const auto& area : kFlashAreas)
        if (name == area.name) return &area;
    return nullptr;
}

ChipMemory::ChipMemory(std::uint32_t commandRegister, std::uint32_t dataRegister,
                       std::array<std::uint8_t, 3> jedec, bool jedecFirstByteHigh)
    : commandRegister_(commandRegister),
      dataRegister_(dataRegister),
      jedec_(jedec),
      jedecFirstByteHigh_(jedecFirstByteHigh),
      flash_(kFlashSize, 0xFF) {
    powerCycle();
}

void ChipMemory::powerCycle() {
    registers_.clear();
    // These two registers hold addresses: where this chip has its flash command and data
    // registers.
    registers_[reg::kFlashCommandAddress] = commandRegister_;
    registers_[reg::kFlashDataAddress] = dataRegister_;
    registers_[reg::kEfuseSupply] = kSupplyAtReset;
    registers_[reg::kEfuseBank] = kBankAtReset;
}

std::uint32_t ChipMemory::read(std::uint32_t address) const {
    if (address >= reg::kXipBase && address - reg::kXipBase + 4 <= kFlashSize) {
        std::size_t at = address - reg::kXipBase;
        return std::uint32_t{flash_[at]} | std::uint32_t{flash_[at + 1]} << 8 |
               std::uint32_t{flash_[at + 2]} << 16 | std::uint32_t{flash_[at + 3]} << 24;
    }
    // The eFuse words lie at falling addresses: the first 8 are bank 1, and the word 32 bytes
    // below `kRetentionFirst` is word 0 of bank 0.
    if (address <= reg::kRetentionFirst && address >= reg::kRetentionLast &&
        (reg::kRetentionFirst - address) % 4 == 0) {
        int index = static_cast<int>((reg::kRetentionFirst - address) / 4);
        return index < 8 ? bank1_[static_cast<std::size_t>(index)]
                         : bank0_[static_cast<std::size_t>(index - 8)];
    }
    // A register never written reads as 0, and looking it up does not create it.
    auto it = registers_.find(address);
    return it == registers_.end() ? 0 : it->second;
}

void ChipMemory::write(std::uint32_t address, std::uint32_t value) {
    if (address >= reg::kRetentionLast && address <= reg::kRetentionFirst) return;  // read-only
    if (address >= reg::kXipBase && address < reg::kXipBase + kFlashSize) return;   // read-only
    // Stored before the triggers are checked, so the command sees the new value.
    registers_[address] = value;
    if (address == reg::kFlashGo && (value & 1)) runFlashCommand();
    if (address == reg::kEfuseControl && value == 0x1000) programEfuseBit();
}

void ChipMemory::runFlashCommand() {
    // Only the identification is wired up; anything else leaves the data register 0.
    std::uint32_t command = read(commandRegister_) & 0xFF;
    std::uint32_t length = read(reg::kFlashLength);
    std::uint32_t data = 0;
    if (command == 0x9F && length >= 1 && length <= 4) {
        // The id has three bytes, so a length of 4 leaves the top byte 0. For the id 15 40 c8 the
        // register gets 0x1540c8 with the first byte high, otherwise 0xc84015.
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(length, 3); ++i)
            data = jedecFirstByteHigh_ ? data << 8 | jedec_[i]
                                       : data | std::uint32_t{jedec_[i]} << (8 * i);
    }
    registers_[dataRegister_] = data;
}

void ChipMemory::programEfuseBit() {
    // Without the supply bit nothing is programmed; the attempt is counted so that a test can
    // notice it.
    if (!(read(reg::kEfuseSupply) & 0x80)) {
        ++efuseCounters_.programsWithoutSupply;
        return;
    }
    std::uint32_t bit = read(reg::kEfuseBitAddress);
    bool bank1 = read(reg::kEfuseBank) & 0x10;
    if (bank1 ? bit >= 256 : bit >= 2048) return;  // no such cell
    auto words = bank1 ? std::span<std::uint32_t>(bank1_) : std::span<std::uint32_t>(bank0_);
    // Bits are only ever set here, as in a real fuse: bit 37 sets 0x20 in word 1.
    words[bit / 32] |= 1u << (bit % 32);
    ++efuseCounters_.bitsProgrammed;
}

void ChipMemory::eraseFlash() {
    std::fill(flash_.begin(), flash_.end(), 0xFF);
}

bool ChipMemory::programFlash(std::size_t offset, std::span<const std::uint8_t> bytes) {
    // Compared by subtraction, so a huge size cannot wrap around. A refused call changes nothing.
    if (offset > flash_.size() || bytes.size() > flash_.size() - offset) return false;
    // Programming only clears bits, as in NOR flash: 0xF0 over 0x0F gives 0x00. Other contents
    // need `eraseFlash` first.
    for (std::size_t i = 0; i < bytes.size(); ++i) flash_[offset + i] &= bytes[i];
    return true;
}

bool ChipMemory::hasFirmware() const {
    return read(reg::kXipBase + 0x2c) == kFirmwareMagic ||
           read(reg::kXipBase + 0x6c) == kFirmwareMagic;
}

std::uint32_t ChipMemory::efuseWord(int bank, int word) const {
    return bank == 1 ? bank1_.at(static_cast<std::size_t>(word))
                     : bank0_.at(static_cast<std::size_t>(word));
}

// Replaces the whole word, so unlike programming it can clear bits, and it leaves the counters
// alone. A word outside the bank throws.
void ChipMemory::setEfuseWord(int bank, int word, std::uint32_t value) {
    (bank == 1 ? bank1_.at(static_cast<std::size_t>(word))
               : bank0_.at(static_cast<std::size_t>(word))) = value;
}

// The image is bank 1 as bytes 0 to 31, then bank 0, each word low byte first. Byte 65 is bits 8
// to 15 of bank 0 word 8.
std::uint8_t ChipMemory::efuseByte(int offset) const {
    std::uint32_t word = offset < 32 ? bank1_[static_cast<std::size_t>(offset / 4)]
                                     : bank0_[static_cast<std::size_t>((offset - 32) / 4)];
    return static_cast<std::uint8_t>(word >> (8 * (offset % 4)));
}

void ChipMemory::setWifiMac1(std::array<std::uint8_t, 6> mac) {
    // WIFI_MAC1 is image bytes 60 to 65: bank 0 word 7, then word 8 bytes 0 and 1.
    for (int i = 0; i < 6; ++i) {
        int offset = 60 + i;
        // The MAC is stored last byte first: 02:00:00:00:00:01 puts 0x01 at byte 60 and 0x02 at
        // byte 65.
        std::uint8_t byte = mac[static_cast<std::size_t>(5 - i)];
        auto& word = bank0_[static_cast<std::size_t>((offset - 32) / 4)];
        int shift = 8 * (offset % 4);
        // The byte is cleared before it is set, so no bits of an older address remain. The upper
        // half of word 8 stays, as WIFI_MAC2 begins there.
        word = (word & ~(0xFFu << shift)) | std::uint32_t{byte} << shift;
    }
}

std::array<std::uint8_t, 6> ChipMemory::wifiMac1() const {
    std::array<std::uint8_t, 6> mac{};
    for (int i = 0; i < 6; ++i) mac[static_cast<std::size_t>(5 - i)] = efuseByte(60 + i);
    return mac;
}

// Bytes 66 to 71, also last byte first: the upper half of bank 0 word 8 and all of word 9.
std::array<std::uint8_t, 6> ChipMemory::wifiMac2() const {
    std::array<std::uint8_t, 6> mac{};
    for (int i = 0; i < 6; ++i) mac[static_cast<std::size_t>(5 - i)] = efuseByte(66 + i);
    return mac;
}

}  // namespace zn417::test
