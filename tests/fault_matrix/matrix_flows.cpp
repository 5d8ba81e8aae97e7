/*
 * Supplies the fault matrix with its command lines, its input files and its judgement of a
 * reported success. A cell first gets its files from prepareWorkFolder, then chipBefore copies the
 * areas that must survive, then the tool runs, and after an exit of 0 successBacked compares the
 * chip with what was asked. Image and key are generated afresh on each side from fixed formulas,
 * so the expected bytes need not be passed along, but the generators must stay deterministic.
 */
#include "fault_matrix/matrix_flows.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "efuse/key_layout.h"

namespace zn417::matrix {

namespace {

// The steps block#2 and block#4 below depend on this size: with four blocks they hit the middle
// and the last one.
constexpr std::size_t kImageSize = 4 * 1024;  // four XMODEM-1K blocks
constexpr std::uint32_t kXipOffset = 0x010000;
constexpr std::uint32_t kRfOffset = 0x1FD000;
constexpr std::uint32_t kMacOffset = 0x1FE000;
constexpr std::size_t kAreaSize = 0x1000;

// Fills the image from a fixed seed with wrapping 32-bit arithmetic, taking the top byte of each
// value, so every call returns the same bytes.
std::string image() {
    std::string bytes(kImageSize, '\0');
    std::uint32_t x = 12345;
    for (auto& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    // The tool refuses to keep the rf area with an image that lacks this magic, so the full flow
    // needs it.
    const char magic[4] = {'\x64', '\xE1', '\xD1', '\xED'};  // the firmware magic at 0x2c
    bytes.replace(0x2c, 4, magic, 4);
    return bytes;
}

std::string key() {
    std::string bytes(36, '\0');
    // The values run from 0x01 at i = 0 to 0xEF at i = 14 and then repeat, so none is zero or
    // exceeds a byte.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(0x11 * (i % 15) + 1);  // every byte has a set bit
    return bytes;
}

// A file that cannot be opened yields an empty string, which is the normal case for dump.bin in
// flows that do not read.
std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the range without a bounds check, so offset plus size must lie within the flash.
std::string flashAt(sim::ChipModel& m, std::size_t offset, std::size_t size) {
    auto from = m.flash().begin() + static_cast<std::ptrdiff_t>(offset);
    return std::string(from, from + static_cast<std::ptrdiff_t>(size));
}

}  // namespace

// The names are more than labels: successBacked picks its checks by them, so a new or renamed flow
// needs a matching branch there.
std::vector<Flow> matrixFlows() {
    const std::vector<std::string> efuseSteps = {
        "b",
        "regr 0xd9003fe4",
        "regw 0xCCB0B010#1",
        "regw 0xc2000114",
        "regw 0xc2000110#1",
        "regw 0xc2000110#12",
        "regw 0xCCB0B010#2",
        "regr 0xd9003fe4#2",
    };
    // The 47 steps listed here, each run with five kinds of fault, make 235 cells. A step that the
    // run does not meet fails its cell.
    return {
        {"full",
         {"burn", "--port", "PORT", "--image", "image.bin", "--mode", "all", "--keep", "rf,mac"},
         {"b", "regr 0x8000002c", "meta", "meta_backup=", "meta_get=#2", "meta_reboot", "b#3",
          "regr 0x08D00800", "f erase", "f qe", "xmodem", "block#2", "block#4", "eot",
          "regr 0x8000002c#2", "meta#2", "meta_restore=", "meta_restore=#2"},
         true},
        {"verify",
         {"burn", "--port", "PORT", "--image", "image.bin", "--mode", "all", "--verify"},
         {"f dump"},
         true},
        {"xip",
         {"burn", "--port", "PORT", "--image", "image.bin", "--mode", "xip"},
         {"b", "regr 0x08D00800", "f qe", "regr 0x8000002c", "meta", "meta_xmodem", "block#2",
          "block#4", "eot"},
         true},
        {"read",
         {"read", "--port", "PORT", "--out", "dump.bin", "--size", std::to_string(kImageSize)},
         {"b", "regr 0x08D00800", "f dump"},
         false},
        {"key",
         {"key", "--port", "PORT", "--key", "k.key", "--confirm-irreversible"},
         efuseSteps,
         false},
        {"efuse",
         {"efuse", "write", "--port", "PORT", "--mac2", "aa:bb:cc:dd:ee:ff",
          "--confirm-irreversible"},
         {"b", "regr 0xd9003ffc", "regw 0xCCB0B010#1", "regw 0xc2000114", "regw 0xc2000110#1",
          "regw 0xc2000110#12", "regw 0xCCB0B010#2", "regr 0xd9003ffc#2"},
         false},
    };
}

void prepareWorkFolder(const std::filesystem::path& dir) {
    std::ofstream(dir / "image.bin", std::ios::binary) << image();
    std::ofstream(dir / "k.key", std::ios::binary) << key();
}

// Must run before the tool starts, since the copies are the reference for the kept areas.
ChipBefore chipBefore(sim::SimulatedChip& chip) {
    return chip.inspect([](sim::ChipModel& m) {
        return ChipBefore{flashAt(m, kRfOffset, kAreaSize), flashAt(m, kMacOffset, kAreaSize)};
    });
}

std::string successBacked(const Flow& flow, sim::SimulatedChip& chip, const ChipBefore& before,
                          const std::filesystem::path& dir) {
    const std::string wanted = image();
    const std::string dump = fileText(dir / "dump.bin");
    const std::string keyBytes = key();
    return chip.inspect([&](sim::ChipModel& m) -> std::string {
        if (flow.name == "full" || flow.name == "verify") {
            if (flashAt(m, 0, kImageSize) != wanted) return "image not in flash at 0";
        }
        // Just this flow passes --keep rf,mac, so the other burns are not held to the old contents
        // of these areas.
        if (flow.name == "full") {
            if (flashAt(m, kRfOffset, kAreaSize) != before.rf) return "rf area lost";
            if (flashAt(m, kMacOffset, kAreaSize) != before.mac) return "mac area lost";
        }
        if (flow.name == "xip") {
            if (flashAt(m, kXipOffset, kImageSize) != wanted)
                return "image not in flash at 0x10000";
        } else if (flow.name == "read") {
            // An absent dump.bin was read as empty and therefore differs from the 4096 bytes of
            // flash.
            if (dump != flashAt(m, 0, kImageSize)) return "dump.bin differs from the flash";
        } else if (flow.name == "key") {
            for (int i = 0; i < KEY_SIZE; ++i) {
                // The layout function tells where a key byte sits in the fuses; byte 2 of a word,
                // for example, is shifted down by 16 bits and masked. The cast to unsigned keeps
                // 0xEF from being compared as a negative number.
                const EfuseCell cell = keyByteCell(i);
                auto word = m.efuse().word(cell.bank, static_cast<std::size_t>(cell.word));
                if (((word >> (8 * cell.byte)) & 0xFF) !=
                    static_cast<std::uint8_t>(keyBytes[static_cast<std::size_t>(i)]))
                    return "key byte " + std::to_string(i) + " not burned";
            }
        } else if (flow.name == "efuse") {
            const auto fuses = m.efuse().image();
            // The fuses hold the address last byte first: aa:bb:cc:dd:ee:ff is expected as ff, ee,
            // dd, cc, bb, aa in image bytes 66 to 71.
            const std::uint8_t mac2[6] = {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa};
            if (!std::equal(std::begin(mac2), std::end(mac2), fuses.begin() + 66))
                return "MAC2 not burned";
        }
        return "";
    });
}

}  // namespace zn417::matrix
