#pragma once
// The leveled log: bare message text on standard error, level from the
// `logging` setting (10 debug, 20 information, 30 warning, 40 error,
// 50 critical).
namespace zn417 {

class DLTCFG;

// Installs the log as spdlog's default logger and prints " CFG_Level: N" and
// " currlevel: N". A `logging` value that is not a number gives 20, with a
// console line saying so. Returns the level in force.
int SetLoggingLevel(DLTCFG& cfg);

}  // namespace zn417
