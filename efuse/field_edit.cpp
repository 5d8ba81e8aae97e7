#include "efuse/field_edit.h"

#include <utility>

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

std::vector<Failure> fieldTextFailures(const FieldTexts& texts) {
    const FieldsToStore store = fieldsToStore(texts);
    std::vector<Failure> failures;
    if (store.mac2)
        if (Failure why = mac2TextFailure(*texts.mac2); why.failed())
            failures.push_back(std::move(why));
    if (store.swd)
        if (Failure why = swdTextFailure(*texts.swdKey); why.failed())
            failures.push_back(std::move(why));
    return failures;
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
                Failure(FailureKind::field_written_otherwise, {"WIFI_MAC2"})};
    if (store.swd && !swdHeld && !entries.swdEditable)
        return {FieldSettling::Outcome::Refused,
                Failure(FailureKind::field_written_otherwise, {"SWD_KEY"})};
    if ((store.mac2 || store.swd) && (!store.mac2 || mac2Held) && (!store.swd || swdHeld))
        return {FieldSettling::Outcome::AlreadyHeld, {}};
    if (store.mac2 && !mac2Held) ctrl.setEfuseValue("WIFI_MAC2", *mac2FieldOf(*texts.mac2));
    if (store.swd && !swdHeld) ctrl.setEfuseValue("SWD_KEY", *swdFieldOf(*texts.swdKey));
    return {};
}

}  // namespace zn417
