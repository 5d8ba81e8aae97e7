// What a caught exception fails with: the failure it carries, or its text of no kind.
#include "device/failure_reason.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace zn417 {
namespace {

TEST(FailureReason, AFailureErrorKeepsItsKindAndAnyOtherExceptionIsItsTextOfNoKind) {
    struct Case {
        std::function<void()> step;
        std::string english, kind;
    };
    const Case cases[] = {
        {[] {}, "", ""},
        {[] { throw PortError(Failure(FailureKind::port_in_use, {"COM3"})); },
         "port COM3 is in use", "port_in_use"},
        // A database's text that reads like a port's refusal is not taken for one.
        {[] { throw std::runtime_error("cannot open database file \"a.db\": unable to open"); },
         "cannot open database file \"a.db\": unable to open", "other"},
        {[] { throw std::invalid_argument("setting SetBurnRf must be 0 or 1, not \"2\""); },
         "setting SetBurnRf must be 0 or 1, not \"2\"", "other"},
    };
    for (const auto& c : cases) {
        const Failure failure = caughtFailure(c.step);
        EXPECT_EQ(failure.english(), c.english);
        EXPECT_EQ(failureKindName(failure.kind()), c.kind) << c.english;
    }
    // A failure that wraps such a text keeps its own kind.
    const Failure wrapped(FailureKind::mac2_not_assigned, {caughtFailure(cases[2].step)});
    EXPECT_EQ(failureKindName(wrapped.kind()), "mac2_not_assigned");
}

}  // namespace
}  // namespace zn417
