/*
 * Tries to switch the eFuse supply off after a failed flow and words the outcome for the report.
 */
#include "efuse/efuse_flow.h"

#include <exception>

namespace zn417 {

std::string switchSupplyOffAfterFailure(UART_IMP& link, const EfuseTally& tally) {
    if (!tally.supplyOnSent) return "the supply was not switched on";
    try {
        // A fresh tally carries no stop request or deadline, either of which would block this
        // write.
        EfuseTally off;
        efuse::switchSupply(link, 0, &off);
        if (off.unansweredWrites != 0)
            return "the supply-off write was not acknowledged: the supply may still be on";
        return "the supply was switched off";
    } catch (const std::exception& e) {
        return std::string("the supply could not be switched off (") + e.what() +
               "): it may still be on";
    }
}

}  // namespace zn417
