#include "efuse/efuse_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "store/console.h"

namespace zn417 {

namespace {
// Six digit pairs and five colons: 12 + 5.
constexpr std::size_t kMac2TextLength = 17;
constexpr std::size_t kSwdTextLength = 32;

// Length in characters, as the operator counts them (UTF-8 code points).
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // UTF-8 continuation bytes look like 10xxxxxx and are not counted, so a three-byte
        // character such as 0xE6 0xAA 0x94 counts once.
        return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
    }));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
}  // namespace

std::string swdKeyText(const EfuseCtrl& ctrl) {
    const std::vector<std::uint8_t> key = ctrl.getEfuseValue("SWD_KEY");
    std::string text;
    // r runs 3, 2, 1, 0: the test comes before the decrement, so the unsigned counter never
    // indexes after wrapping. Field bytes 79 1e c3 a5 come out as "a5c31e79".
    for (std::size_t w = 0; w < 4; ++w)
        for (std::size_t r = 4; r-- > 0;) text += fmt::format("{:02x}", key[4 * w + r]);
    return text;
}

EfuseFrameEntries prepareEfuseFrame(EfuseCtrl& ctrl) {
    EfuseFrameEntries entries;
    const std::vector<std::uint8_t> mac2 = ctrl.getEfuseValue("WIFI_MAC2");
    // One non-zero byte is enough to make the field count as written.
    entries.mac2Editable =
        std::all_of(mac2.begin(), mac2.end(), [](std::uint8_t b) { return b == 0; });
    entries.mac2Var = std::string(entries.mac2Editable ? kMac2Blank : kMac2Written);
    // This must be judged before SWD_KEY is zeroed below: a zeroed field reads as all "0", which
    // is not the blank pattern, and the entry would never be editable.
    entries.swdEditable = lower(swdKeyText(ctrl)) == kSwdBlankPattern;
    entries.swdVar = std::string(entries.swdEditable ? kSwdBlank : kSwdWritten);
    ctrl.zeroEfuseValue("SWD_KEY");
    return entries;
}

std::optional<std::vector<std::uint8_t>> hexPairs(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Blanks are skipped only where a pair may start: "a5 c3" gives two bytes, but "a 5" fails
        // because the blank is taken as a digit.
        if (isBlank(text[i])) {
            ++i;
            continue;
        }
        // A lone last digit refuses the whole text. An empty text gives an empty vector, not
        // nullopt, so callers check the size themselves.
        if (i + 1 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
    }
    return out;
}

bool checkSetting(std::string& mac2Var, std::string& swdVar, const ErrorBox& box) {
    bool fine = true;
    if (characters(mac2Var) != kMac2TextLength) {
        consoleLine("MAC2 Format wrong");
        mac2Var.clear();
        showBox(box, "Error", Failure(FailureKind::mac2_format_wrong).english());
        fine = false;
    } else if (mac2Var == kMac2Blank) {
        consoleLine("MAC2 all zero, clean it");
        mac2Var.clear();
    }
    if (characters(swdVar) != kSwdTextLength) {
        consoleLine("SWDKey Format wrong");
        swdVar.clear();
        showBox(box, "Error", Failure(FailureKind::swd_format_wrong).english());
        fine = false;
    } else if (swdVar == kSwdBlank) {
        consoleLine("SWDKey all zero, clean it");
        swdVar.clear();
    }
    return fine;
}

std::optional<std::vector<std::uint8_t>> mac2FieldOf(std::string_view text) {
    std::string digits(text);
    std::erase(digits, ':');
    const auto bytes = hexPairs(digits);
    if (!bytes || bytes->size() < 6) return std::nullopt;
    // rend() - 6 stands at index 5, so the range runs from byte 5 down to byte 0:
    // "00:11:22:33:44:55" gives 55 44 33 22 11 00.
    return std::vector<std::uint8_t>(bytes->rend() - 6, bytes->rend());
}

std::optional<std::vector<std::uint8_t>> swdFieldOf(std::string_view text) {
    const auto bytes = hexPairs(text);
    // Blanks count towards the 32 characters, so a text with blanks inside passes the length check
    // but yields too few bytes and is refused here.
    if (!bytes || bytes->size() != 16) return std::nullopt;
    std::vector<std::uint8_t> field(16);
    // The inverse of swdKeyText: "a5c31e79" is stored as 79 1e c3 a5.
    for (std::size_t w = 0; w < 4; ++w)
        for (std::size_t r = 0; r < 4; ++r) field[4 * w + r] = (*bytes)[4 * w + 3 - r];
    return field;
}

namespace {
[[nodiscard]] Failure mac2NotHex(std::string_view text) {
    return Failure(FailureKind::mac2_not_hex, {std::string(text)});
}
[[nodiscard]] Failure swdNotHex(std::string_view text) {
    return Failure(FailureKind::swd_not_hex, {std::string(text)});
}
}  // namespace

Failure mac2TextFailure(std::string_view text) {
    if (characters(text) != kMac2TextLength) return Failure(FailureKind::mac2_format_wrong);
    if (!mac2FieldOf(text)) return mac2NotHex(text);
    return {};
}

Failure swdTextFailure(std::string_view text) {
    if (characters(text) != kSwdTextLength) return Failure(FailureKind::swd_format_wrong);
    if (!swdFieldOf(text)) return swdNotHex(text);
    return {};
}

SaveResult saveSetting(EfuseCtrl& ctrl, std::string mac2Var, std::string swdVar,
                       const ErrorBox& box) {
    SaveResult result;
    result.refused = !checkSetting(mac2Var, swdVar, box);

    if (!mac2Var.empty()) {
        if (const auto field = mac2FieldOf(mac2Var)) {
            ctrl.setEfuseValue("WIFI_MAC2", *field);
            result.mac2Stored = true;
        } else {
            const std::string why = mac2NotHex(mac2Var).english();
            consoleLine(why);
            showBox(box, "Error", why);
            result.refused = true;
        }
    }
    if (!swdVar.empty()) {
        if (const auto field = swdFieldOf(swdVar)) {
            ctrl.setEfuseValue("SWD_KEY", *field);
            result.swdStored = true;
        } else {
            const std::string why = swdNotHex(swdVar).english();
            consoleLine(why);
            showBox(box, "Error", why);
            result.refused = true;
        }
    }
    return result;
}

}  // namespace zn417
