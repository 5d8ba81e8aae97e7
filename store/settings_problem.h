#pragma once
// Why the files a link reads (download_cfg.ini as loaded, quad_enable.ini) cannot be
// used. Checked by the start press and by every command that works on chips before
// anything is sent, so that broken settings never fail chips halfway.
#include "store/failure.h"

namespace zn417 {

class DLTCFG;

// None when both can be used.
[[nodiscard]] Failure settingsProblem(const DLTCFG& cfg);

}  // namespace zn417
