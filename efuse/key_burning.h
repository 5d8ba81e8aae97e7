#pragma once
// Burning the secure-boot public key: the first 36 bytes of the key file go into
// the eFuse of every open port's chip, one chip after the other. Irreversible, so
// nothing is sent until the key file, the SecurityBoot setting and the ports pass.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/message_queue.h"
#include "efuse/efuse_ctrl.h"
#include "efuse/efuse_flow.h"
#include "efuse/key_layout.h"
#include "store/failure.h"

namespace zn417 {

using SecureKey = std::array<std::uint8_t, KEY_SIZE>;

struct KeyFileResult {
    std::optional<SecureKey> key;
    Failure failure;  // why there is no key; key_file_missing where the path names no
                      // existing file (an empty path included)
};

// The first 36 bytes of the file; a missing, unreadable or shorter file gives none,
// and so does one whose 36 bytes are all zero (it would burn nothing).
[[nodiscard]] KeyFileResult readSecureKey(const std::string& path);

// The key cells as the chip holds them, through the retention words
// (key bytes 4q..4q+3 are the word at 0xD9003FC4 + 4q, byte 4q lowest).
[[nodiscard]] SecureKey readKeyCells(UART_IMP& link);

// The key bytes whose cells differ from the key, as "byte 3 reads 0x00, not 0x5a".
[[nodiscard]] std::vector<std::string> keyCellDifferences(const SecureKey& cells,
                                                          const SecureKey& key);

// SECURE_KEY holds the key's 4-byte groups in reverse order; this is the key as
// it stands in the key file.
[[nodiscard]] std::vector<std::uint8_t> secureKeyInFileOrder(const EfuseCtrl& ctrl);

// How far the burning of one chip got: the step under way, and what was sent.
struct KeyBurnProgress {
    std::string step;
    EfuseTally tally;
};

// Burns one chip: supply on, bank 0, key bytes 0..27, bank 1, key bytes 28..35,
// supply off. Throws where a register read gives no value; progress then says
// how far it got.
void burnKeyIntoChip(UART_IMP& link, const SecureKey& key, KeyBurnProgress& progress);

struct KeyBurnResult {
    bool refused = false;  // refused before anything was sent (the box says why)
    std::vector<ChipReport> chips;

    [[nodiscard]] bool ok() const;
};

// The burning worker's work, on the caller's thread. openPorts: the open ports in
// row order. SetEnableSecBoot: the setting's text, which must read as 1. Posts
// [0, "Write key to e-Fuse start", 0] and, on every path after it,
// [0, "Write key to e-Fuse end", 0]. A chip whose register read gives no value is
// left (supply switched off if possible), reported through the box, and the next
// port is served; so is a chip whose writes go unanswered kMaxUnansweredInARow
// times in a row. onProgress hears of every key bit programmed. stop ends the burning
// of the chip under way at its next step (supply switched off) and serves no further chip.
// Why the key burning is refused before anything is sent, in the order the
// operator is told: the key file, the SecurityBoot setting, an open port. None
// when it may go ahead.
[[nodiscard]] Failure keyBurnRefusal(const std::string& SetSecKeyPath,
                                     const std::string& SetEnableSecBoot, std::size_t openPorts);

[[nodiscard]] KeyBurnResult SecurityBootWriteThread(const std::string& SetSecKeyPath,
                                                    const std::string& SetEnableSecBoot,
                                                    const std::vector<EfusePort>& openPorts,
                                                    MessageQueue& MessQueue, const ErrorBox& box,
                                                    const BitProgress& onProgress = {},
                                                    const StopRequest& stop = {});

}  // namespace zn417
