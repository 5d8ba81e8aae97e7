// The configuration panel: file choosers, baud rate, burn mode and the
// setting-bound check boxes.
#include <stdexcept>

#include "station/gui.h"
#include "store/console.h"

namespace zn417 {

void GUI::processImageOpenButten() {
    const Refresh refresh(*this);
    auto path = view_.chooseOpenFile({"BIN (*.bin)", "All Files (*)"});
    if (!path) {
        consoleLine(" Cancel opening file");
        return;
    }
    ToolCfg.SetCfgByName("SetFWPath", *path);
    consoleLine("do processImageOpenButten");
}

void GUI::processSecurityKeyOpenButten() {
    const Refresh refresh(*this);
    auto path = view_.chooseOpenFile({"KEY (*.key)", "All Files (*)"});
    if (!path) {
        consoleLine(" Cancel opening Security key file");
        return;
    }
    ToolCfg.SetCfgByName("SetSecKeyPath", *path);
    consoleLine("do processSecurityKeyOpenButten");
}

void GUI::processBaudrateChoice(const std::string& rate) {
    const Refresh refresh(*this);
    ToolCfg.SetCfgByName("SetBaudrate", rate);
}

void GUI::processBurnModeChoice(int mode) {
    const Refresh refresh(*this);  // the keep boxes are usable in the full burn only
    // The plan of a running burn cannot change.
    if (UartDownStarted || anyJobRuns()) return;
    radioValue = mode == 0 ? 0 : 1;
    ToolCfg.SetCfgByName("SetBurnAll", radioValue);
}

KX_CHECKOUTBUTTON& GUI::checkBoxOf(ControlId id) {
    const std::string key = controlSpec(id).settingKey;
    for (KX_CHECKOUTBUTTON* box :
         {&SecurityBootEnable, &BurnRF, &BurnMacAddr, &BurnRaw, &ContinueBurn})
        if (box->cfg_name == key) return *box;
    throw std::logic_error("no setting-bound box for " + key);
}

void GUI::press(ControlId id) {
    if (auto handler = controlSpec(id).press) (this->*handler)();
}

void GUI::toggle(ControlId id, bool on) {
    const ControlSpec& spec = controlSpec(id);
    if (spec.kind == ControlKind::Radio) {
        // A radio that goes off is the other one going on.
        if (on) processBurnModeChoice(spec.mode);
        return;
    }
    if (spec.kind != ControlKind::CheckBox) return;
    const Refresh refresh(*this);
    checkBoxOf(id).CheckoutButtonCallBack(on ? 1 : 0);
}

void GUI::choose(ControlId id, const std::string& entry) {
    if (auto handler = controlSpec(id).choose) (this->*handler)(entry);
}

void GUI::press(int row, RowControlId id) {
    if (auto handler = rowControlSpec(id).press) (this->*handler)(row);
}

}  // namespace zn417
