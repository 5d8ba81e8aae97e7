#include "efuse/key_burning.h"

#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <utility>

#include "device/failure_reason.h"
#include "efuse/efuse_registers.h"
#include "store/console.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {
constexpr const char* kErrorTitle = "错误";
// Address of the first key word. readKeyCells goes up four bytes a word, so the second is read at
// 0xD9003FC8.
constexpr std::uint32_t kKeyCellsFirst = 0xD9003FC4;
constexpr std::size_t kMaxDifferencesShown = 4;

std::string listed(const std::vector<std::string>& items) {
    std::string text;
    // Shows the first four items and counts the others: six items end in "; 2 more".
    for (std::size_t i = 0; i < items.size() && i < kMaxDifferencesShown; ++i) {
        text += (i ? "; " : "") + items[i];
    }
    if (items.size() > kMaxDifferencesShown) {
        text += fmt::format("; {} more", items.size() - kMaxDifferencesShown);
    }
    return text;
}

// Bits set in the cells that the key does not have: another key, or a part of one.
bool holdsForeignBits(const SecureKey& cells, const SecureKey& key) {
    for (std::size_t i = 0; i < key.size(); ++i) {
        // A partly burned copy of the same key is not foreign: with key byte 0x0f, a cell of 0x05
        // can still be completed, while 0x15 has bit 4 set, which can never be cleared.
        if ((cells[i] & ~key[i]) != 0) return true;
    }
    return false;
}

bool settingIsOne(const std::string& text) {
    // "taken as a number": blanks around it are allowed, anything else is not 1.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const auto last = text.find_last_not_of(" \t");
    long value = 0;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    // from_chars knows no locale, skips no blanks and takes no plus sign, hence the trimming above
    // and "+1" not counting as 1.
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // The whole text must be used up. "1" is settled here; "1.0" stops at the point and goes on to
    // the floating-point try; "1x" fails both.
    if (ec == std::errc() && ptr == end) return value == 1;
    double real = 0;
    auto [rptr, rec] = std::from_chars(begin, end, real);
    return rec == std::errc() && rptr == end && real == 1.0;
}

// Its destructor posts the end event however the thread function is left, so each start event is
// followed by an end.
struct KeyEndPost {
    MessageQueue& queue;
    ~KeyEndPost() { queue.post(PortEvent{0, PortEventName::WriteKeyEnd}); }
};
}  // namespace

KeyFileResult readSecureKey(const std::string& path) {
    KeyFileResult result;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(utf8Path(path), ec)) {
        result.failure = Failure(FailureKind::key_file_missing);
        return result;
    }
    if (std::filesystem::is_directory(path, ec)) {
        result.failure = Failure(FailureKind::key_file_is_folder, {path});
        return result;
    }
    std::ifstream in(utf8Path(path), std::ios::binary);
    if (!in) {
        result.failure = Failure(FailureKind::key_file_not_opened, {path});
        return result;
    }
    SecureKey key{};
    in.read(reinterpret_cast<char*>(key.data()), KEY_SIZE);
    const auto got = in.gcount();
    if (got < KEY_SIZE) {
        result.failure =
            Failure(FailureKind::key_file_too_short, {path, std::to_string(got)})
                .then(Failure(FailureKind::key_needs_bytes, {std::to_string(KEY_SIZE)}));
        return result;
    }
    if (std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; })) {
        result.failure = Failure(FailureKind::key_file_all_zero, {path, std::to_string(KEY_SIZE)});
        return result;
    }
    result.key = key;
    return result;
}

SecureKey readKeyCells(UART_IMP& link) {
    SecureKey cells{};
    for (int q = 0; q < KEY_SIZE / 4; ++q) {
        const std::uint32_t word =
            readRetentionWord(link, kKeyCellsFirst + 4u * static_cast<unsigned>(q));
        for (int r = 0; r < 4; ++r) {
            // The lowest byte of a word comes first: 0x44332211 fills four cells with 11 22 33 44,
            // the order in which the key file is compared.
            cells[static_cast<std::size_t>(4 * q + r)] = static_cast<std::uint8_t>(word >> (8 * r));
        }
    }
    return cells;
}

// Compares for equality, so it lists missing bits as well as extra ones, unlike holdsForeignBits.
// An empty list means that the key is there whole.
std::vector<std::string> keyCellDifferences(const SecureKey& cells, const SecureKey& key) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (cells[i] != key[i]) {
            out.push_back(fmt::format("byte {} reads {:#04x}, not {:#04x}", i, cells[i], key[i]));
        }
    }
    return out;
}

// Each step is named before it is started, so that after an exception progress.step tells what was
// under way. The function does not switch the supply off when it throws; the caller has to do
// that.
void burnKeyIntoChip(UART_IMP& link, const SecureKey& key, KeyBurnProgress& progress) {
    EfuseTally& tally = progress.tally;
    progress.step = "switching the supply on";
    EfuseLDOOnOff(link, 1, &tally);
    progress.step = "selecting bank 0";
    SelectEfuse(link, 0, &tally);
    for (int i = 0; i < KEY_SIZE; ++i) {
        // Bank 1 is selected before byte 28 whatever its value.
        if (i == KEY_SIZE_INEFUSE0) {
            progress.step = "selecting bank 1";
            // EfuseWriteByte programs whichever bank is selected, so the switch has to come
            // exactly between bytes 27 and 28; a byte burned into the wrong bank could not be
            // taken back.
            SelectEfuse(link, 1, &tally);
        }
        progress.step = "burning key byte " + std::to_string(i) + " of " + std::to_string(KEY_SIZE);
        EfuseWriteByte(link, i, key[static_cast<std::size_t>(i)], &tally);
    }
    spdlog::info("\n efuse write key end...\n");
    progress.step = "switching the supply off after the last key byte";
    EfuseLDOOnOff(link, 0, &tally);
    progress.step = "done";
}

bool KeyBurnResult::ok() const {
    // A run without chip reports is not a success, and below a single chip that is not ok makes
    // the whole run fail.
    if (refused || chips.empty()) return false;
    for (const ChipReport& chip : chips)
        if (!chip.ok()) return false;
    return true;
}

Failure keyBurnRefusal(const std::string& SetSecKeyPath, const std::string& SetEnableSecBoot,
                       std::size_t openPorts) {
    // The missing file is reported before the setting is looked at; a short key
    // is refused here too, before any chip gets a command.
    KeyFileResult keyFile = readSecureKey(SetSecKeyPath);
    if (!keyFile.key) return std::move(keyFile.failure);
    if (!settingIsOne(SetEnableSecBoot)) {
        consoleLine("please check SecurityBoot box");
        return Failure(FailureKind::secure_boot_not_ticked);
    }
    if (openPorts == 0) return Failure(FailureKind::no_port_open);
    return {};
}

namespace {

// What a chip's burning may hear and honour, the same for every chip of a run.
struct KeyBurnHooks {
    const ErrorBox& box;
    const BitProgress& onProgress;
    const StopRequest& stop;
};

void reportFailure(const KeyBurnHooks& hooks, const EfusePort& port, ChipReport& report,
                   Failure failure) {
    report.failure = std::move(failure);
    showBox(hooks.box, kErrorTitle, port.name + ": " + report.failure.english());
}

// The tally of one chip's burning: the bits the key sets, the time they may take,
// the stop and the progress it reports.
void prepareTally(EfuseTally& tally, const SecureKey& key, const EfusePort& port,
                  const KeyBurnHooks& hooks) {
    for (std::uint8_t byte : key)
        tally.bitsToProgram += static_cast<std::size_t>(std::popcount(byte));
    tally.deadline = efuseDeadline(tally.bitsToProgram);
    tally.stopRequested = hooks.stop;
    if (hooks.onProgress) {
        tally.onBit = [&onProgress = hooks.onProgress, &port](const EfuseTally& t) {
            onProgress(port.name, t.bitsProgrammed, t.bitsToProgram);
        };
    }
}

// Burns the key into a chip whose cells allow it and reads it back; throws where
// a register read gives no value, with progress saying how far it got.
void burnAndReadBack(const EfusePort& port, const SecureKey& key, const KeyBurnHooks& hooks,
                     KeyBurnProgress& progress, ChipReport& report) {
    // eFuse bits only ever go from 0 to 1: a chip holding bits of another key
    // would end up with a mix of both, so it is left as it is.
    progress.step = "reading the key cells";
    const SecureKey before = readKeyCells(*port.link);
    if (before == key) {
        consoleLine(port.name + ": the chip already holds this key; nothing burned");
        report.completed = true;
        report.alreadyDone = true;
        report.readBack = true;
        return;
    }
    if (holdsForeignBits(before, key)) {
        reportFailure(
            hooks, port, report,
            Failure(FailureKind::not_burned, {Failure(FailureKind::key_cells_hold_another_key,
                                                      {listed(keyCellDifferences(before, key))})}));
        return;
    }
    prepareTally(progress.tally, key, port, hooks);
    burnKeyIntoChip(*port.link, key, progress);
    progress.tally.onBit = {};
    report.tally = progress.tally;
    progress.step = "reading the key back";
    const auto differences = keyCellDifferences(readKeyCells(*port.link), key);
    report.completed = true;
    if (!differences.empty()) {
        reportFailure(hooks, port, report,
                      Failure(FailureKind::key_read_back_differs, {listed(differences)}));
        return;
    }
    report.readBack = true;
    if (report.tally.unansweredWrites != 0) {
        consoleLine(port.name + ": " + std::to_string(report.tally.unansweredWrites) +
                    " register writes were not acknowledged; the key reads back whole");
    }
}

// One port's chip, from the stop and the key file to the key read back.
ChipReport serveChip(const EfusePort& port, const std::string& SetSecKeyPath,
                     const KeyBurnHooks& hooks) {
    ChipReport report;
    report.port = port.name;
    if (hooks.stop && hooks.stop()) {
        report.failure =
            Failure(FailureKind::not_burned, {Failure(FailureKind::stopped_before_chip)});
        return report;
    }
    spdlog::info("\n efuse write key start...\n");
    // The file is read again for each chip, as the operator may not swap it mid-run.
    KeyFileResult again = readSecureKey(SetSecKeyPath);
    if (!again.key) {
        reportFailure(hooks, port, report,
                      Failure(FailureKind::not_burned, {std::move(again.failure)}));
        return report;
    }
    KeyBurnProgress progress;
    Failure why =
        caughtFailure([&] { burnAndReadBack(port, *again.key, hooks, progress, report); });
    if (why.failed()) {
        progress.tally.onBit = {};
        report.tally = progress.tally;
        reportFailure(hooks, port, report,
                      Failure(FailureKind::key_burning_stopped,
                              {progress.step, std::to_string(report.tally.bitsProgrammed),
                               std::to_string(report.tally.bitsToProgram), std::move(why)})
                          .then(switchSupplyOffAfterFailure(*port.link, report.tally)));
    }
    return report;
}

}  // namespace

KeyBurnResult SecurityBootWriteThread(const std::string& SetSecKeyPath,
                                      const std::string& SetEnableSecBoot,
                                      const std::vector<EfusePort>& openPorts,
                                      MessageQueue& MessQueue, const ErrorBox& box,
                                      const BitProgress& onProgress, const StopRequest& stop) {
    KeyBurnResult result;
    if (const Failure why = keyBurnRefusal(SetSecKeyPath, SetEnableSecBoot, openPorts.size());
        why.failed()) {
        showBox(box, kErrorTitle, why.english());
        result.refused = true;
        return result;
    }
    consoleLine("process efuse write key");

    MessQueue.post(PortEvent{0, PortEventName::WriteKeyStart});
    const KeyEndPost end{MessQueue};
    const KeyBurnHooks hooks{box, onProgress, stop};
    for (const EfusePort& port : openPorts)
        result.chips.push_back(serveChip(port, SetSecKeyPath, hooks));
    return result;
}

std::vector<std::uint8_t> secureKeyInFileOrder(const EfuseCtrl& ctrl) {
    const std::vector<std::uint8_t> field = ctrl.getEfuseValue("SECURE_KEY");
    std::vector<std::uint8_t> key(field.size());
    const std::size_t groups = field.size() / 4;
    for (std::size_t q = 0; q < groups; ++q)
        for (std::size_t r = 0; r < 4; ++r) key[4 * q + r] = field[4 * (groups - 1 - q) + r];
    return key;
}

}  // namespace zn417
