#pragma once
// The logic of the eFuse settings dialog ("Efuse Write"), without widgets: what
// its two entries show for a read image, the text checks of Ok, and the parsing
// and storing of WIFI_MAC2 and SWD_KEY. The dialog (and `zn417 efuse write`) call
// these.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efuse/efuse_ctrl.h"
#include "efuse/efuse_flow.h"
#include "store/failure.h"

namespace zn417 {

inline constexpr std::string_view kMac2Blank = "00:00:00:00:00:00";
inline constexpr std::string_view kMac2Written = "mac2 already written";
inline constexpr std::string_view kSwdBlank = "00000000000000000000000000000000";
inline constexpr std::string_view kSwdWritten = "swd key already written";
// What a never-written SWD key field reads back as.
inline constexpr std::string_view kSwdBlankPattern = "a5c31e79a5c31e79a5c31e79a5c31e79";

// The two entries as the dialog shows them.
struct EfuseFrameEntries {
    std::string mac2Var;
    bool mac2Editable = false;
    std::string swdVar;
    bool swdEditable = false;
};

// The SWD_KEY field as four 32-bit words in 8 lower-case digits each (image bytes
// 11, 10, 9, 8 give the first word).
[[nodiscard]] std::string swdKeyText(const EfuseCtrl& ctrl);

// Builds the entries for the image as read, and clears the image's SWD_KEY (the
// dialog does so whenever it opens).
[[nodiscard]] EfuseFrameEntries prepareEfuseFrame(EfuseCtrl& ctrl);

// Hexadecimal digit pairs, either case, white space between pairs skipped;
// nullopt when anything else is in the text.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> hexPairs(std::string_view text);

// The text checks of Ok, MAC2 first, both always run: a text of the wrong length
// shows its box and is emptied; an all-zero text is emptied. Returns false when
// a box was shown.
[[nodiscard]] bool checkSetting(std::string& mac2Var, std::string& swdVar, const ErrorBox& box);

// The bytes a MAC2 text stands for: ":" removed, digit pairs, the first 6 bytes
// in reverse order (the address's last byte first). nullopt: fewer than 6 bytes
// or not hex pairs.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> mac2FieldOf(std::string_view text);
// The SWD_KEY bytes of a 32-digit text: each group of four bytes reversed, so the
// field's first retention word reads back as the first eight digits typed.
// nullopt: not exactly 16 bytes of hex pairs.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> swdFieldOf(std::string_view text);
// Why a text cannot be stored (length as the dialog checks it, then the digits);
// none when it can.
[[nodiscard]] Failure mac2TextFailure(std::string_view text);
[[nodiscard]] Failure swdTextFailure(std::string_view text);

struct SaveResult {
    bool mac2Stored = false;
    bool swdStored = false;
    bool refused = false;  // some text was refused with a box; its field is untouched
};

// Ok: the checks, then each non-empty text is parsed and stored. A text of the
// right length that does not give 6 (MAC2) or 16 (SWD) bytes of digit pairs is
// refused with a box and stores nothing of its field; the other field still goes.
[[nodiscard]] SaveResult saveSetting(EfuseCtrl& ctrl, std::string mac2Var, std::string swdVar,
                                     const ErrorBox& box);

}  // namespace zn417
