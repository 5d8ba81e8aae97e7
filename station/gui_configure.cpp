// The configuration panel: file choosers, baud rate, burn mode and the
// setting-bound check boxes.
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

void GUI::processKeepBox(KX_CHECKOUTBUTTON& box, bool checked) {
    const Refresh refresh(*this);
    box.CheckoutButtonCallBack(checked ? 1 : 0);
}

}  // namespace zn417
