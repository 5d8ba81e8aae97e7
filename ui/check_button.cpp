/*
 * Ties a Qt check box to one named entry of the settings. Construction settles the start value and
 * puts it into the box before the toggled signal is connected, so neither the transform nor the
 * log line runs for it. From then on each toggle passes through the optional transform and is
 * written back.
 */
#include "ui/check_button.h"

#include <QCheckBox>
#include <QGridLayout>

#include "store/console.h"
#include "store/decimal_text.h"
#include "store/dltcfg.h"

namespace zn417 {

KX_CHECKOUTBUTTON::KX_CHECKOUTBUTTON(QGridLayout& frame, int kx_row, int kx_column,
                                     std::string name, const QString& text_name, DLTCFG& cfg,
                                     int cfg_defalut, Transform ex_func, int kx_columnspan)
    : func_cb(std::move(ex_func)), ToolCfg(cfg), cfg_name(std::move(name)) {
    int value = 0;
    if (cfg_defalut == -1) {
        // Text that parses to 1 ticks the box; a stored 2 gives 0 and an unticked box, and this
        // branch writes nothing back.
        value = parseDecimal(ToolCfg.ReadCfgByName(cfg_name)) == 1 ? 1 : 0;
    } else {
        value = cfg_defalut;
        ToolCfg.SetCfgByName(cfg_name, cfg_defalut);
    }
    CheckButton = new QCheckBox(text_name, frame.parentWidget());
    CheckButton->setChecked(value == 1);
    frame.addWidget(CheckButton, kx_row, kx_column, 1, kx_columnspan, Qt::AlignLeft);
    // Every change of the box's state (a click, the keyboard, an accessibility
    // action, the program) is stored: the setting always follows what the box shows.
    QObject::connect(CheckButton, &QCheckBox::toggled, [this] { CheckoutButtonCallBack(); });
}

void KX_CHECKOUTBUTTON::CheckoutButtonCallBack() {
    int value = CheckoutButtonGetVal();
    // What the transform returns, not the box state it was given, is logged and stored.
    if (func_cb) value = func_cb(value);
    consoleLine("set " + cfg_name + " " + std::to_string(value));
    ToolCfg.SetCfgByName(cfg_name, value);
}

int KX_CHECKOUTBUTTON::CheckoutButtonGetVal() const {
    return CheckButton->isChecked() ? 1 : 0;
}

void KX_CHECKOUTBUTTON::CheckoutButtonSetStatus(bool val) {
    CheckButton->setEnabled(val);
}

}  // namespace zn417
