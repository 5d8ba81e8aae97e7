#pragma once
// The production database's state as the statistics frame shows it, in the
// operator's words.
#include <string>

#include "store/production_db.h"

namespace zn417 {

// "数据库: 已连接", "数据库: 未连接, 3 条结果待发送", ...
std::string databaseStateText(const DbState& state);

}  // namespace zn417
