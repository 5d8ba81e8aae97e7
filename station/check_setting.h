#pragma once
// A check box bound to one setting: it shows the setting (or forces a value into
// it at start) and stores every change of the box at once, optionally through a
// transform that may ask the operator first. The view shows `checked()`.
#include <functional>
#include <string>

namespace zn417 {

class DLTCFG;

class KX_CHECKOUTBUTTON {
  public:
    using Transform = std::function<int(int)>;

    // cfg_defalut -1: the box shows the setting; any other value is forced into
    // the box and the setting.
    KX_CHECKOUTBUTTON(std::string cfg_name, DLTCFG& ToolCfg, int cfg_defalut = -1,
                      Transform ex_func = {});

    // The box changed to `value` (0 or 1): stores it, through the transform.
    void CheckoutButtonCallBack(int value);
    bool checked() const;

    Transform func_cb;
    DLTCFG& ToolCfg;
    std::string cfg_name;
};

}  // namespace zn417
