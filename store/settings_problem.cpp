/*
 * Asks the loaded configuration first and the quad-enable table second, and returns the first
 * complaint found, so a second problem shows only once the first is gone.
 */
#include "store/settings_problem.h"

#include <string>
#include <utility>

#include "store/dltcfg.h"
#include "store/qecfg.h"

namespace zn417 {

Failure settingsProblem(const DLTCFG& cfg) {
    if (std::string why = cfg.loadProblem(); !why.empty())
        return Failure(FailureKind::settings_unusable, {std::move(why)});
    if (std::string why = quadEnableTableProblem(); !why.empty())
        return Failure(FailureKind::quad_enable_unusable, {std::move(why)});
    return {};
}

}  // namespace zn417
