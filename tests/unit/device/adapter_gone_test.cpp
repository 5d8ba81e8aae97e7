// Whether a failure already says that its adapter went away, so that it is said once.
#include <gtest/gtest.h>

#include "device/adapter_return.h"

namespace zn417 {
namespace {

TEST(AdapterGone, SaidByAnyClauseOrCauseOfItsKind) {
    const AdapterPlace place{"COM3", "/dev/ttyUSB0", "1-2.3"};
    const struct {
        Failure failure;
        bool says;
    } cases[] = {
        {adapterGoneFailure(place), true},
        {Failure(FailureKind::sync_port_error).then(adapterGoneFailure({"COM3", "COM3", ""})),
         true},
        {Failure(FailureKind::transfer_failed, {adapterGoneFailure(place)}), true},
        {Failure(FailureKind::port_disconnected), false},
        // a file name is not the adapter
        {Failure(FailureKind::saved_in, {"adapter gone (x).bin"}), false},
        {Failure(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(saysAdapterGone(c.failure), c.says) << c.failure.english();
}

}  // namespace
}  // namespace zn417
