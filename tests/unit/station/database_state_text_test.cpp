// The database's state as the statistics frame says it.
#include "station/database_state_text.h"

#include <gtest/gtest.h>

namespace zn417 {
namespace {

TEST(DatabaseStateText, SaysWhereTheResultsAreAndHowManyWait) {
    using Link = DbState::Link;
    // The number of waiting results is shown only when it is above 0. The failure's text is shown
    // only for a refusal: the unreachable case carries a timeout message too, yet its line leaves
    // it out.
    const struct {
        DbState state;
        const char* text;
    } cases[] = {
        {{Link::local, 0, {}}, "数据库: 本机文件"},
        {{Link::connected, 0, {}}, "数据库: 已连接"},
        {{Link::connected, 2, {}}, "数据库: 已连接, 2 条结果待发送"},
        {{Link::unreachable, 7, Failure::text("cannot reach the database: timeout")},
         "数据库: 未连接, 7 条结果待发送"},
        {{Link::refused, 1, Failure::text("permission denied for table results")},
         "数据库: 服务器拒绝 (permission denied for table results), 1 条结果待发送"},
    };
    for (const auto& c : cases) EXPECT_EQ(databaseStateText(c.state), c.text);
}

}  // namespace
}  // namespace zn417
