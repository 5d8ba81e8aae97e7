#include "store/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "store/trace_line.h"
#include "store/trace_time.h"

namespace zn417 {
namespace {

// A result's time must name the instant on every platform: Windows' C runtime writes the
// zone's name for %z, which made every stored result's time unreadable to the report.
TEST(LocalTimeTest, AResultsTimeCarriesANumericOffsetAndNamesThisInstant) {
    const std::string now = traceTimeNow();
    ASSERT_EQ(now.size(), 24u) << now;  // YYYY-MM-DDTHH:MM:SS+hhmm
    EXPECT_TRUE(now[19] == '+' || now[19] == '-') << now;
    const auto seconds = traceTimeSeconds(now);
    ASSERT_TRUE(seconds) << now;
    EXPECT_LE(std::abs(*seconds - static_cast<std::int64_t>(std::time(nullptr))), 60) << now;
    EXPECT_EQ(localTimeText("100%% at %Y"), "100% at " + now.substr(0, 4));
}

}  // namespace
}  // namespace zn417
