#include "efuse/field_edit.h"

#include "efuse/efuse_settings.h"

namespace zn417 {

namespace {
bool wantsStore(const std::optional<std::string>& text, std::string_view blank) {
    return text && *text != blank;
}
}  // namespace

FieldsToStore fieldsToStore(const FieldTexts& texts) {
    return {wantsStore(texts.mac2, kMac2Blank), wantsStore(texts.swdKey, kSwdBlank)};
}

std::vector<std::string> fieldTextErrors(const FieldTexts& texts) {
    const FieldsToStore store = fieldsToStore(texts);
    std::vector<std::string> errors;
    if (store.mac2)
        if (const Failure why = mac2TextFailure(*texts.mac2); why.failed())
            errors.push_back(why.english());
    if (store.swd)
        if (const Failure why = swdTextFailure(*texts.swdKey); why.failed())
            errors.push_back(why.english());
    return errors;
}

FieldSettling settleFieldsAgainstChip(const FieldTexts& texts, EfuseCtrl& ctrl) {
    const FieldsToStore store = fieldsToStore(texts);
    // A value the chip already holds is done, as a key already burned is: nothing to send.
    const bool mac2Held =
        store.mac2 && ctrl.getEfuseValue("WIFI_MAC2") == *mac2FieldOf(*texts.mac2);
    const bool swdHeld = store.swd && ctrl.getEfuseValue("SWD_KEY") == *swdFieldOf(*texts.swdKey);
    // As the dialog: a field already written on the chip cannot be edited, and
    // SWD_KEY is cleared in the image whenever it opens.
    const EfuseFrameEntries entries = prepareEfuseFrame(ctrl);
    if (store.mac2 && !mac2Held && !entries.mac2Editable)
        return {FieldSettling::Outcome::Refused,
                Failure::text("WIFI_MAC2 is already written on the chip with another value")};
    if (store.swd && !swdHeld && !entries.swdEditable)
        return {FieldSettling::Outcome::Refused,
                Failure::text("SWD_KEY is already written on the chip with another value")};
    if ((store.mac2 || store.swd) && (!store.mac2 || mac2Held) && (!store.swd || swdHeld))
        return {FieldSettling::Outcome::AlreadyHeld, {}};
    if (store.mac2 && !mac2Held) ctrl.setEfuseValue("WIFI_MAC2", *mac2FieldOf(*texts.mac2));
    if (store.swd && !swdHeld) ctrl.setEfuseValue("SWD_KEY", *swdFieldOf(*texts.swdKey));
    return {};
}

}  // namespace zn417
