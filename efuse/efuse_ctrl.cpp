#include "efuse/efuse_ctrl.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "device/chip_mac.h"
#include "device/port_error.h"

namespace zn417 {

namespace {
// Returns a reference into the constant table, so it stays valid after the call.
const EfuseField& field(std::string_view key) {
    for (const EfuseField& f : EFUSE_FIELDS)
        if (f.name == key) return f;
    throw std::invalid_argument("unknown eFuse field " + std::string(key));
}
}  // namespace

std::vector<std::uint8_t> EfuseCtrl::getEfuseValue(std::string_view key) const {
    const EfuseField& f = field(key);
    const auto first = efuseBytes.begin() + static_cast<std::ptrdiff_t>(f.start);
    return {first, first + static_cast<std::ptrdiff_t>(f.length)};
}

void EfuseCtrl::setEfuseValue(std::string_view key, const std::vector<std::uint8_t>& value) {
    const EfuseField& f = field(key);
    // A longer value is accepted and its surplus ignored; a shorter one would make copy_n read
    // past its end. Some fields overlap: WIFI_RF1 covers bytes 72 to 75, the same bytes as
    // XTAL_FREQ1, TX_POWER1, B_HT40_RATE1 and G_HT20_RATE1, so setting one changes the other.
    if (value.size() < f.length)
        throw std::invalid_argument("eFuse field " + std::string(key) + " needs " +
                                    std::to_string(f.length) + " bytes, got " +
                                    std::to_string(value.size()));
    std::copy_n(value.begin(), f.length, efuseBytes.begin() + static_cast<std::ptrdiff_t>(f.start));
}

void EfuseCtrl::zeroEfuseValue(std::string_view key) {
    const EfuseField& f = field(key);
    std::fill_n(efuseBytes.begin() + static_cast<std::ptrdiff_t>(f.start), f.length,
                std::uint8_t{0});
}

void EfuseCtrl::readAll(UART_IMP& UartItem, Progress* progress) {
    for (std::size_t i = 0; i < EFUSE_SIZE / 4; ++i) {
        if (progress != nullptr) {
            progress->offset = 4 * i;
            if (progress->tally.stopRequested && progress->tally.stopRequested()) {
                throw FlowError(Failure(FailureKind::stopped_on_request));
            }
        }
        const std::uint32_t word = EfuseReadWord(UartItem, retentionWordOf(4 * i));
        for (std::size_t r = 0; r < 4; ++r)
            efuseBytes[4 * i + r] = static_cast<std::uint8_t>(word >> (8 * r));
    }
    if (progress != nullptr) progress->offset = EFUSE_SIZE;
}

void EfuseCtrl::readChip(UART_IMP& UartItem, const std::string& port, Progress* progress) {
    // Cleared before the read, so that a read that throws cannot leave new bytes under the
    // previous chip's name.
    source.reset();
    readAll(UartItem, progress);
    asRead = efuseBytes;
    const auto mac = std::span<const std::uint8_t, kMacLength>(
        efuseBytes.data() + EFUSE_IDX_START.at("WIFI_MAC1"), kMacLength);
    source = EfuseChip{port, macFieldText(mac)};
}

void EfuseCtrl::writeAll(UART_IMP& UartItem, Progress* progress) {
    // Without a progress the writes still get a tally, which keeps the limit on unanswered writes
    // in a row in force.
    EfuseTally local;
    EfuseTally* tally = progress != nullptr ? &progress->tally : &local;
    // A write that ended early may have left efuseIndex at bank 1 while this chip
    // (or the next one) has bank 0 selected; starting from the known state 0 keeps
    // the remembered bank truthful, and the write still selects bank 1 and then 0.
    efuseIndex = 0;
    // The supply must be on before the first bit. An exception after this skips the supply-off at
    // the end; the tally's supplyOnSent then tells switchSupplyOffAfterFailure that there is
    // something to switch off.
    efuseLDOOnOff(UartItem, 1, tally);
    // Offset 31 is byte 31 of bank 1 and offset 32 is byte 0 of bank 0. Keeping the banks together
    // means just two selects for the whole image.
    for (std::size_t k = 0; k < EFUSE_SIZE; ++k) {
        if (progress != nullptr) progress->offset = k;
        if (k < EFUSE1_SIZE)
            writeEfuse1Bytes(UartItem, k, efuseBytes[k], tally);
        else
            writeEfuse0Bytes(UartItem, k - EFUSE1_SIZE, efuseBytes[k], tally);
    }
    if (progress != nullptr) progress->offset = EFUSE_SIZE;
    efuseLDOOnOff(UartItem, 0, tally);
}

void EfuseCtrl::writeEfuse1Bytes(UART_IMP& UartItem, std::size_t i, std::uint8_t data,
                                 EfuseTally* tally) {
    SelectEfuse(UartItem, 1, tally);
    writeByte(UartItem, i, data, tally);
}

void EfuseCtrl::writeEfuse0Bytes(UART_IMP& UartItem, std::size_t i, std::uint8_t data,
                                 EfuseTally* tally) {
    SelectEfuse(UartItem, 0, tally);
    writeByte(UartItem, i, data, tally);
}

void EfuseCtrl::efuseLDOOnOff(UART_IMP& UartItem, int cmd, EfuseTally* tally) {
    efuse::switchSupply(UartItem, cmd, tally);
}

void EfuseCtrl::SelectEfuse(UART_IMP& UartItem, int EfuseIndex, EfuseTally* tally) {
    if (EfuseIndex == efuseIndex) return;
    // efuseIndex changes before the write goes out, whether or not its reply is matched.
    efuse::selectBank(UartItem, EfuseIndex, tally, &efuseIndex);
}

void EfuseCtrl::writeByte(UART_IMP& UartItem, std::size_t i, std::uint8_t data, EfuseTally* tally) {
    // Bit j of byte i has address 8i + j, so byte 3, bit 5 is address 29. Clear bits send nothing,
    // and a zero byte costs no traffic.
    for (std::uint32_t j = 0; j < 8; ++j)
        if (((data >> j) & 1U) != 0)
            efuse::programBit(UartItem, static_cast<std::uint32_t>(8 * i) + j, tally);
}

std::uint32_t EfuseCtrl::EfuseReadWord(UART_IMP& UartItem, std::uint32_t word_address) {
    return readRetentionWord(UartItem, word_address);
}

}  // namespace zn417
