// A failure's English is the text the console and the trace have always printed,
// whether the failure was made where it happened or read back from a stored text.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "store/failure.h"

namespace zn417 {
namespace {

TEST(Failure, ATextReadBackGivesItsKindAndTheSameText) {
    struct Case {
        std::string text;
        std::string kind;
    };
    const Case cases[] = {
        {"sync port error", "sync_port_error"},
        {"sync port error after the stop", "sync_after_stop"},
        {"sync baudrate error after the stop", "sync_baudrate_error"},
        {"sync port error: the chip kept sending for 3 s", "sync_port_error_because"},
        {"image is 5000000 bytes, the flash holds 2097152 bytes", "image_too_big"},
        // several clauses: the first says what failed
        {"Enter Meta fails; kept areas saved in \"a.bin\"; put them back with: zn417 restore x",
         "enter_meta_fails"},
        {"adapter gone (/dev/ttyUSB0 at USB 1-2.3); sync port error", "adapter_gone_at_usb"},
        // a cause inside a cause, and parentheses that hold a "; " of their own; a text that
        // only leads in to a known cause, or wraps it, is of the cause's kind
        {"verify failed: read 10 of 20 bytes: no echo of \"f dump\" (kept in x.partial)",
         "read_short"},
        {"transfer failed: block 3 not acknowledged after 11 sends", "block_not_acknowledged"},
        {"transfer failed: the chip sang", "transfer_failed"},
        {"kept areas not written back (port closed; job stopped), saved in a.bin",
         "areas_not_written_back"},
        {"no register value for \"r 0x1\": \"\\xff\"", "no_register_value"},
        // the system's message after what it refused; an image's name is not a port's
        {"cannot open /dev/ttyUSB3: Permission denied", "port_not_opened"},
        {"cannot open image \"C: a.bin\"", "image_not_opened"},
        {"port disconnected: Input/output error", "port_disconnected_because"},
        {"3 register writes in a row went unanswered; the chip is given up", "writes_unanswered"},
        {"unexpected reply from the chip", "other"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const Failure failure = Failure::parse(c.text);
        EXPECT_EQ(failure.english(), c.text);
        EXPECT_EQ(failureKindName(failure.kind()), c.kind) << c.text;
        EXPECT_EQ(failureKindOf(c.text), failure.kind()) << c.text;
    }
}

TEST(Failure, AFailureMadeWithItsValuesReadsAsTheConsoleText) {
    Failure incomplete(FailureKind::transfer_incomplete, {"1024", "4096"});
    incomplete.then(Failure(FailureKind::areas_saved_in, {"a.bin"}))
        .then(Failure(FailureKind::put_back_with, {"zn417 restore COM3 a.bin"}));
    EXPECT_EQ(incomplete.english(),
              "transfer incomplete: 1024 of 4096 bytes; kept areas saved in a.bin; put them back "
              "with: zn417 restore COM3 a.bin");
    EXPECT_EQ(incomplete.kind(), FailureKind::transfer_incomplete);

    const Failure wrapped(FailureKind::transfer_failed, {Failure(FailureKind::receiver_cancelled)});
    EXPECT_EQ(wrapped.english(), "transfer failed: the receiver cancelled the transfer");
    EXPECT_FALSE(Failure().failed());
    EXPECT_EQ(Failure().english(), "");
}

TEST(Failure, EveryKindHasOneStableNameThatNamesItBack) {
    std::set<std::string_view> names;
    for (std::size_t k = 1; k < kFailureKindCount; ++k) {
        const auto kind = static_cast<FailureKind>(k);
        const std::string_view name = failureKindName(kind);
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(failureKindNamed(name), kind) << name;
    }
    EXPECT_EQ(failureKindNamed(""), std::nullopt);
    EXPECT_EQ(failureKindNamed("no_such_kind"), std::nullopt);
}

}  // namespace
}  // namespace zn417
