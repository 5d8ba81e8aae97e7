/*
 * Reports the first problem found, the loaded settings before the quad-enable table, so a fault in
 * the former hides one in the latter.
 */
#include "store/settings_problem.h"

#include "store/dltcfg.h"
#include "store/qecfg.h"

namespace zn417 {

std::string settingsProblem(const DLTCFG& cfg) {
    if (std::string why = cfg.loadProblem(); !why.empty()) {
        return "settings file unusable, nothing sent: " + why;
    }
    if (std::string why = quadEnableTableProblem(); !why.empty()) {
        return "quad-enable table unusable, nothing sent: " + why;
    }
    return "";
}

}  // namespace zn417
