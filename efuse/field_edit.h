#pragma once
// WIFI_MAC2 and the SWD key given as texts (as `zn417 efuse write` takes them),
// settled against the image read from the chip: what the chip cannot take is
// refused, what it holds already is done, the rest goes into the image.
#include <optional>
#include <string>
#include <vector>

#include "efuse/efuse_ctrl.h"
#include "store/failure.h"

namespace zn417 {

struct FieldTexts {
    std::optional<std::string> mac2;
    std::optional<std::string> swdKey;
};

// Which fields are to be stored: a field given as its all-zero pattern is left.
struct FieldsToStore {
    bool mac2 = false;
    bool swd = false;
};

[[nodiscard]] FieldsToStore fieldsToStore(const FieldTexts& texts);

// Why the texts cannot be stored (the dialog's checks, then the digits), one
// reason a field; empty when both can.
[[nodiscard]] std::vector<Failure> fieldTextFailures(const FieldTexts& texts);

// The texts against the image as read from the chip.
struct FieldSettling {
    enum class Outcome { Write, AlreadyHeld, Refused } outcome = Outcome::Write;
    Failure failure;  // why, when Refused; none otherwise
};

// Write: the fields the chip does not hold yet are set in ctrl (SWD_KEY is cleared
// first, as the dialog does when it opens). Texts must have passed fieldTextFailures.
[[nodiscard]] FieldSettling settleFieldsAgainstChip(const FieldTexts& texts, EfuseCtrl& ctrl);

}  // namespace zn417
