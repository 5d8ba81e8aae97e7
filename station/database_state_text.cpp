/*
 * Turns the database state into one line for the operator, adding the number of results still
 * waiting unless it is zero; the local-file text leaves that number out.
 */
#include "station/database_state_text.h"

namespace zn417 {

std::string databaseStateText(const DbState& state) {
    const std::string waiting =
        state.waiting == 0 ? "" : ", " + std::to_string(state.waiting) + " 条结果待发送";
    switch (state.link) {
        case DbState::Link::local:
            return "数据库: 本机文件";
        case DbState::Link::connected:
            return "数据库: 已连接" + waiting;
        case DbState::Link::unreachable:
            return "数据库: 未连接" + waiting;
        case DbState::Link::refused:
            return "数据库: 服务器拒绝 (" + state.failure.english() + ")" + waiting;
    }
    return "";
}

}  // namespace zn417
