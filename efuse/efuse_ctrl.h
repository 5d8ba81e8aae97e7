#pragma once
// The eFuse image (efuseBytes) and its register operations. The image is read
// from a chip's 72 retention words and written back bit by bit; the object
// remembers the bank it selected last (efuseIndex) and skips a select of that
// same bank, which spares a read and a write for all but two image bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/uart_imp.h"
#include "efuse/efuse_fields.h"
#include "efuse/efuse_registers.h"

namespace zn417 {

// The chip an image was read from: the port it was on and its WIFI_MAC1.
struct EfuseChip {
    std::string port;
    std::string wifiMac1;
    bool operator==(const EfuseChip&) const = default;
};

class EfuseCtrl {
  public:
    using Image = std::array<std::uint8_t, EFUSE_SIZE>;

    // How far readAll / writeAll got: the image offset being worked on.
    struct Progress {
        std::size_t offset = 0;
        EfuseTally tally;
    };

    EfuseCtrl() = default;

    // Field access by name of the field table; an unknown name throws
    // std::invalid_argument. setEfuseValue needs at least the field's length.
    [[nodiscard]] std::vector<std::uint8_t> getEfuseValue(std::string_view key) const;
    void setEfuseValue(std::string_view key, const std::vector<std::uint8_t>& value);
    void zeroEfuseValue(std::string_view key);

    // Fills the image from the 72 retention words, 0xD9003FFC downwards. A read
    // without a value throws; the words read so far stay in the image.
    void readAll(UART_IMP& UartItem, Progress* progress = nullptr);
    // readAll, and the image remembers the chip: `source` and `asRead` are set when
    // the whole image was read, and cleared when not.
    void readChip(UART_IMP& UartItem, const std::string& port, Progress* progress = nullptr);
    // Supply on, every set bit of the image (bank 1 bytes, then bank 0 bytes),
    // supply off. Throws where a read gives no value.
    void writeAll(UART_IMP& UartItem, Progress* progress = nullptr);

    void writeEfuse1Bytes(UART_IMP& UartItem, std::size_t i, std::uint8_t data,
                          EfuseTally* tally = nullptr);
    void writeEfuse0Bytes(UART_IMP& UartItem, std::size_t i, std::uint8_t data,
                          EfuseTally* tally = nullptr);
    void efuseLDOOnOff(UART_IMP& UartItem, int cmd, EfuseTally* tally = nullptr);
    // Sends nothing when EfuseIndex is the bank this object selected last.
    void SelectEfuse(UART_IMP& UartItem, int EfuseIndex, EfuseTally* tally = nullptr);
    // Programs the set bits of data as byte i of the selected bank (bits 8i..8i+7).
    void writeByte(UART_IMP& UartItem, std::size_t i, std::uint8_t data,
                   EfuseTally* tally = nullptr);
    [[nodiscard]] std::uint32_t EfuseReadWord(UART_IMP& UartItem, std::uint32_t word_address);

    Image efuseBytes{};
    int efuseIndex = 0;
    // The chip of the last readChip and the image as read there, before any edit.
    std::optional<EfuseChip> source;
    Image asRead{};
};

}  // namespace zn417
