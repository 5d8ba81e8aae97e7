/*
 * Holds the tables that tie each control to its caption, setting, part of the shown state and GUI
 * handler, and works out from them what a control shows. An entry names its state through member
 * pointers, so one shownOf serves every kind of control: it follows the pointers that are set and
 * leaves defaults for the rest. Lookups go by index, which the compile-time check below makes
 * valid by tying each position to its id.
 */
#include "station/control_table.h"

#include "station/gui.h"

namespace zn417 {

namespace {

using C = StationControls;
using K = ControlKind;

}  // namespace

// GUI's constructor takes the keys of its check boxes from here, so a changed settingKey also
// changes which setting a box stores. The two radios share one key and differ in mode: 1 for XIP,
// 0 for the full burn. The path entries have no state pointer and so always show as enabled.
constexpr std::array<ControlSpec, 17> kControlTable = {{
    {.id = ControlId::ImagePath,
     .kind = K::PathEntry,
     .settingKey = "SetFWPath",
     .value = &C::imagePath},
    {.id = ControlId::ImageOpen,
     .kind = K::Button,
     .text = "选择固件...",
     .settingKey = "SetFWPath",
     .state = &C::imageOpen,
     .press = &GUI::processImageOpenButten},
    {.id = ControlId::KeyPath,
     .kind = K::PathEntry,
     .settingKey = "SetSecKeyPath",
     .value = &C::keyPath},
    {.id = ControlId::KeyOpen,
     .kind = K::Button,
     .text = "选择公钥...",
     .settingKey = "SetSecKeyPath",
     .state = &C::keyOpen,
     .press = &GUI::processSecurityKeyOpenButten},
    {.id = ControlId::EfuseConf,
     .kind = K::Button,
     .text = "EfuseConf",
     .state = &C::efuseConf,
     .press = &GUI::proecessEfuseConfigure},
    {.id = ControlId::EfuseWrite,
     .kind = K::Button,
     .text = "写入Efuse",
     .state = &C::efuseWrite,
     .press = &GUI::proecessEfuseWrite},
    {.id = ControlId::BaudRate,
     .kind = K::List,
     .settingKey = "SetBaudrate",
     .state = &C::baudList,
     .value = &C::baudRate,
     .entries = &C::baudRates,
     .choose = &GUI::processBaudrateChoice},
    {.id = ControlId::SecurityBoot,
     .kind = K::CheckBox,
     .text = "SecurityBoot",
     .settingKey = "SetEnableSecBoot",
     .check = &C::securityBoot},
    {.id = ControlId::SecurityBootButton,
     .kind = K::Button,
     .text = "安全加密...",
     .state = &C::securityBootButton,
     .press = &GUI::processSecurityBootButten},
    {.id = ControlId::BurnXip,
     .kind = K::Radio,
     .text = "烧录XIP",
     .settingKey = "SetBurnAll",
     .state = &C::burnModeRadios,
     .mode = 1},
    {.id = ControlId::BurnAll,
     .kind = K::Radio,
     .text = "全部烧录",
     .settingKey = "SetBurnAll",
     .state = &C::burnModeRadios,
     .mode = 0},
    {.id = ControlId::KeepRf,
     .kind = K::CheckBox,
     .text = "保留RF校准",
     .settingKey = "SetBurnRf",
     .check = &C::keepRf},
    {.id = ControlId::KeepMac,
     .kind = K::CheckBox,
     .text = "保留MAC地址",
     .settingKey = "SetBurnMac",
     .check = &C::keepMac},
    {.id = ControlId::KeepRaw,
     .kind = K::CheckBox,
     .text = "保留用户数据区",
     .settingKey = "SetBurnRaw",
     .check = &C::keepRaw},
    {.id = ControlId::ContinueBurn,
     .kind = K::CheckBox,
     .text = "连续烧录",
     .settingKey = "SetContinueBurn",
     .check = &C::continueBurn},
    {.id = ControlId::Start,
     .kind = K::Button,
     .text = "开始烧录",
     .state = &C::startButton,
     .press = &GUI::processStartDownload},
    {.id = ControlId::Clear,
     .kind = K::Button,
     .text = "清除记录",
     .state = &C::clearButton,
     .press = &GUI::processClenRecord},
}};

// One table serves all port rows: the pointers go into whichever RowControls is passed to shownOf,
// and a press handler is given the row number.
constexpr std::array<RowControlSpec, 3> kRowControlTable = {{
    {.id = RowControlId::PortList,
     .kind = K::List,
     .state = &RowControls::portList,
     .value = &RowControls::port},
    {.id = RowControlId::Open,
     .kind = K::Button,
     .text = "打开",
     .state = &RowControls::openButton,
     .press = &GUI::processOpenCloseUartButton},
    {.id = RowControlId::Read,
     .kind = K::Button,
     .text = "读取Flash",
     .state = &RowControls::readButton,
     .press = &GUI::proecessReadBackFlash},
}};

// Each entry sits at its id's index, so that a lookup is an index.
static_assert([] {
    // Catches swapped entries, and also missing ones: a place left unfilled gets id 0, which
    // matches only index 0.
    for (std::size_t i = 0; i < kControlTable.size(); ++i)
        if (indexOf(kControlTable[i].id) != i) return false;
    for (std::size_t i = 0; i < kRowControlTable.size(); ++i)
        if (indexOf(kRowControlTable[i].id) != i) return false;
    return true;
}());

// An id added at the end of the enum without a table entry passes the check above; at() then
// throws std::out_of_range rather than reading past the array.
const ControlSpec& controlSpec(ControlId id) {
    return kControlTable.at(indexOf(id));
}

const RowControlSpec& rowControlSpec(RowControlId id) {
    return kRowControlTable.at(indexOf(id));
}

namespace {

// Lets the current state override what the table gave. The start button's caption changes during a
// burn, while the baud list's state has an empty caption and keeps the table's.
void showState(ShownControl& shown, const ControlState& state) {
    shown.enabled = state.enabled;
    // A caption that does not change stays the one it was created with.
    if (!state.caption.empty()) shown.caption = state.caption;
}

}  // namespace

// Starts from the table's caption and the defaults of ShownControl, then overwrites only what the
// entry points to; the caption must be set first, or it would replace the one from the state.
ShownControl shownOf(const StationControls& controls, const ControlSpec& spec) {
    ShownControl shown;
    shown.caption = spec.text;
    if (spec.state != nullptr) showState(shown, controls.*spec.state);
    // Check boxes take their enabled flag from here, as their entries have no state pointer.
    if (spec.check != nullptr) {
        shown.enabled = (controls.*spec.check).enabled;
        shown.checked = (controls.*spec.check).checked;
    }
    // With burnMode 0, the full-burn radio is checked and the XIP one is not, so exactly one is on
    // for either mode.
    if (spec.kind == ControlKind::Radio) shown.checked = controls.burnMode == spec.mode;
    if (spec.value != nullptr) shown.value = controls.*spec.value;
    if (spec.entries != nullptr) shown.entries = controls.*spec.entries;
    return shown;
}

// Row entries have no pointer to a list's entries, so those stay empty here, and the port names
// have to reach the view another way.
ShownControl shownOf(const RowControls& controls, const RowControlSpec& spec) {
    ShownControl shown;
    shown.caption = spec.text;
    if (spec.state != nullptr) showState(shown, controls.*spec.state);
    if (spec.value != nullptr) shown.value = controls.*spec.value;
    return shown;
}

}  // namespace zn417
