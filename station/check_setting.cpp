/*
 * Keeps no copy of the box's state: changes go straight into the settings and checked() reads them
 * back, so the last stored value decides.
 */
#include "station/check_setting.h"

#include "store/console.h"
#include "store/decimal_text.h"
#include "store/dltcfg.h"

namespace zn417 {

KX_CHECKOUTBUTTON::KX_CHECKOUTBUTTON(std::string name, DLTCFG& cfg, int cfg_defalut,
                                     Transform ex_func)
    : func_cb(std::move(ex_func)), ToolCfg(cfg), cfg_name(std::move(name)) {
    if (cfg_defalut != -1) ToolCfg.SetCfgByName(cfg_name, cfg_defalut);
}

void KX_CHECKOUTBUTTON::CheckoutButtonCallBack(int value) {
    // The transform's result is stored, which may differ from what the box sent.
    if (func_cb) value = func_cb(value);
    consoleLine("set " + cfg_name + " " + std::to_string(value));
    ToolCfg.SetCfgByName(cfg_name, value);
}

bool KX_CHECKOUTBUTTON::checked() const {
    return parseDecimal(ToolCfg.ReadCfgByName(cfg_name)) == 1;
}

}  // namespace zn417
