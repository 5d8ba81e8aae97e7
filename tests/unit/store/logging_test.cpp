/*
 * Checks that SetLoggingLevel turns the logging setting into a spdlog level, prints the level in
 * force and returns it. Every test goes through a real settings file and DLTCFG. The level is set
 * on spdlog's default logger, which the whole process shares, so each test calls SetLoggingLevel
 * before it looks at the logger.
 */
#include "store/logging.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "store/dltcfg.h"
#include "unit/store/temp_dir.h"

namespace zn417 {
namespace {

using test::consoleOf;
using test::TempDir;
using test::writeText;

// The setting as text, the number reported, and the threshold expected in spdlog.
struct Level {
    const char* logging;
    int inForce;
    spdlog::level::level_enum spdlogLevel;
};

class LoggingLevel : public ::testing::TestWithParam<Level> {};

TEST_P(LoggingLevel, FollowsTheSetting) {
    const Level& c = GetParam();
    TempDir dir;
    writeText(dir / "download_cfg.ini", std::string("[Setting]\nlogging = ") + c.logging + "\n");
    DLTCFG cfg(dir / "download_cfg.ini");
    int level = 0;
    const std::string out = consoleOf([&] { level = SetLoggingLevel(cfg); });
    const std::string n = std::to_string(c.inForce);
    EXPECT_NE(out.find(" CFG_Level: " + n + "\n currlevel: " + n + "\n"), std::string::npos) << out;
    EXPECT_EQ(level, c.inForce);
    EXPECT_EQ(spdlog::default_logger()->level(), c.spdlogLevel);
}

// In-between numbers are reported as they stand but round up to the next spdlog level: 15 gives
// info, and 60, above critical, turns logging off. Empty or non-numeric text falls back to 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggingLevel,
    ::testing::Values(Level{"10", 10, spdlog::level::debug}, Level{"20", 20, spdlog::level::info},
                      Level{"30", 30, spdlog::level::warn}, Level{"40", 40, spdlog::level::err},
                      Level{"50", 50, spdlog::level::critical},
                      Level{"15", 15, spdlog::level::info}, Level{"60", 60, spdlog::level::off},
                      Level{"", 20, spdlog::level::info}, Level{"debug", 20, spdlog::level::info}));

TEST(Logging, NonNumericLevelSaysSo) {
    TempDir dir;
    writeText(dir / "download_cfg.ini", "[Setting]\nlogging = debug\n");
    DLTCFG cfg(dir / "download_cfg.ini");
    const std::string out = consoleOf([&] { SetLoggingLevel(cfg); });
    // The console lines, then the warning on standard error.
    EXPECT_EQ(
        out,
        " CFG_Level: 20\n currlevel: 20\nwarning: logging = 'debug' is not a number; using 20\n");
}

TEST(Logging, RecordsAreBareMessageTextOnStandardError) {
    TempDir dir;
    writeText(dir / "download_cfg.ini", "[Setting]\nlogging = 10\n");
    DLTCFG cfg(dir / "download_cfg.ini");
    consoleOf([&] { SetLoggingLevel(cfg); });
    // Starts a second capture after the set-up output has been swallowed, so only the two records
    // remain, with no time or level in front.
    testing::internal::CaptureStderr();
    spdlog::debug("f erase");
    spdlog::info("burn key");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "f erase\nburn key\n");
}

}  // namespace
}  // namespace zn417
