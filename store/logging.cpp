#include "store/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#ifdef _WIN32
#include <spdlog/sinks/ostream_sink.h>

#include <iostream>
#endif
#include <limits>
#include <memory>

#include "store/console.h"
#include "store/decimal_text.h"
#include "store/dltcfg.h"

namespace zn417 {

namespace {

constexpr int kDefaultLevel = 20;

// A record shows when its level is at or above the number, so the number
// maps to the lowest spdlog level that still shows.
spdlog::level::level_enum toSpdlog(int level) {
    if (level <= 10) return spdlog::level::debug;
    if (level <= 20) return spdlog::level::info;
    if (level <= 30) return spdlog::level::warn;
    if (level <= 40) return spdlog::level::err;
    if (level <= 50) return spdlog::level::critical;
    return spdlog::level::off;
}

}  // namespace

int SetLoggingLevel(DLTCFG& cfg) {
    const std::string text = cfg.ReadCfgByName("logging");
    const auto parsed = parseDecimal(text);
    int level = kDefaultLevel;
    if (parsed && *parsed >= std::numeric_limits<int>::min() &&
        *parsed <= std::numeric_limits<int>::max()) {
        level = static_cast<int>(*parsed);
    } else {
        consoleWarning("logging = '" + text + "' is not a number; using " +
                       std::to_string(kDefaultLevel));
    }
    consoleLine(" CFG_Level: " + std::to_string(level));

#ifdef _WIN32
    // spdlog's Windows stderr sink keeps the handle it found at start and fails once
    // standard error is redirected below it; the C++ stream follows descriptor 2
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(std::cerr, true);
#else
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
#endif
    auto logger = std::make_shared<spdlog::logger>("zn417", sink);
    // "\n" everywhere: on Windows the C stream turns it into CR LF, as for every other line
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%v", spdlog::pattern_time_type::local, std::string("\n")));
    logger->set_level(toSpdlog(level));
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);

    consoleLine(" currlevel: " + std::to_string(level));
    return level;
}

}  // namespace zn417
