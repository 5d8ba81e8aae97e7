#pragma once
// Settings as a line engineer writes them into download_cfg.ini of the current
// folder before the station starts: those that no control of the window writes (the
// trace, the database, the read-back's size) and values no list offers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "store/dltcfg.h"

namespace zn417::test {

using Settings = std::vector<std::pair<std::string, std::string>>;

inline void presetSettings(const Settings& settings) {
    if (settings.empty()) return;
    DLTCFG file;  // the current folder's, created with the defaults when missing
    for (const auto& [key, value] : settings) file.SetCfgByName(key, value);
    ASSERT_TRUE(file.SaveAllCfg());
}

}  // namespace zn417::test
