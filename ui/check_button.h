#pragma once
// A check box bound to one setting: it shows the setting (or forces a value
// into it at start) and stores every toggle at once, optionally through a
// transform that may ask the operator first.
#include <QString>
#include <functional>
#include <string>

class QCheckBox;
class QGridLayout;

namespace zn417 {

class DLTCFG;

class KX_CHECKOUTBUTTON {
  public:
    using Transform = std::function<int(int)>;

    // cfg_defalut -1: the box shows the setting; any other value is forced into
    // the box and the setting.
    KX_CHECKOUTBUTTON(QGridLayout& frame, int kx_row, int kx_column, std::string cfg_name,
                      const QString& text_name, DLTCFG& ToolCfg, int cfg_defalut = -1,
                      Transform ex_func = {}, int kx_columnspan = 1);

    void CheckoutButtonCallBack();
    int CheckoutButtonGetVal() const;
    void CheckoutButtonSetStatus(bool val);

    Transform func_cb;
    DLTCFG& ToolCfg;
    std::string cfg_name;
    QCheckBox* CheckButton = nullptr;
};

}  // namespace zn417
