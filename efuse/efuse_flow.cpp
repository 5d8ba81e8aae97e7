#include "efuse/efuse_flow.h"

#include "device/failure_reason.h"

namespace zn417 {

Failure switchSupplyOffAfterFailure(UART_IMP& link, const EfuseTally& tally) {
    if (!tally.supplyOnSent) return Failure(FailureKind::supply_not_switched_on);
    EfuseTally off;
    if (Failure why = caughtFailure([&] { efuse::switchSupply(link, 0, &off); }); why.failed())
        return Failure(FailureKind::supply_not_switched_off, {std::move(why)});
    if (off.unansweredWrites != 0) return Failure(FailureKind::supply_off_unacknowledged);
    return Failure(FailureKind::supply_switched_off);
}

}  // namespace zn417
