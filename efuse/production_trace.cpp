/*
 * Turns the result of a burn on one port into a line of JSON. traceImageOf() is meant to run once,
 * its size and digest then being copied into the entry of each chip, so the image is not hashed
 * per chip. burnTraceEntry() gathers the values and traceJsonLine() only formats them; writing the
 * line is left to the caller.
 */
#include "efuse/production_trace.h"
#include "store/local_time.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "store/host_name.h"
#include "store/sha256.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {

// Seconds to the millisecond: the trace stays short and readable.
double milliseconds(double seconds) {
    // Rounds to the nearest thousandth: 1.23456 becomes 1234.56, then 1235, then 1.235.
    return std::round(seconds * 1000.0) / 1000.0;
}

}  // namespace

TraceImage traceImageOf(const std::string& path) {
    TraceImage image;
    image.path = path;
    image.size = std::filesystem::file_size(utf8Path(path));
    image.sha256 = sha256OfFile(utf8Path(path));
    return image;
}

std::string traceTimeNow() {
    return localTimeText("%Y-%m-%dT%H:%M:%S%z");
}

TraceEntry burnTraceEntry(const UART_IMP* link, const std::string& port, const std::string& mode,
                          unsigned rate, const TraceImage& image, const std::string& wifiMac1,
                          bool success, const std::string& reason) {
    TraceEntry entry;
    // The time is that of building the entry, so it marks the end of the job and not its start.
    entry.time = traceTimeNow();
    entry.host = stationHostName();
    entry.port = port;
    entry.operation = "burn";
    entry.mode = mode;
    entry.rate = rate;
    entry.image = image;
    // Without a link, jedec stays empty and the phases keep their defaults.
    if (link != nullptr) entry.jedec = link->JedecText();
    entry.wifiMac1 = wifiMac1;
    entry.success = success;
    // A reason passed along with a success is dropped, so a successful line carries none.
    entry.reason = success ? std::string() : reason;
    if (link != nullptr) entry.phases = link->Phases();
    return entry;
}

std::string traceJsonLine(const TraceEntry& e) {
    nlohmann::ordered_json phases = {
        {"sync", milliseconds(e.phases.sync)},       {"backup", milliseconds(e.phases.backup)},
        {"erase", milliseconds(e.phases.erase)},     {"transfer", milliseconds(e.phases.transfer)},
        {"restore", milliseconds(e.phases.restore)}, {"verify", milliseconds(e.phases.verify)},
    };
    // ordered_json keeps the keys in the order written here, where plain json would sort them by
    // name.
    nlohmann::ordered_json line = {
        {"time", e.time},
        {"host", e.host},
        {"port", e.port},
        {"operation", e.operation},
        {"mode", e.mode},
        {"rate", e.rate},
        {"image", e.image.path},
        {"image_size", e.image.size},
        {"image_sha256", e.image.sha256},
        {"jedec", e.jedec},
        {"wifi_mac1", e.wifiMac1},
        {"result", e.success ? "success" : "fail"},
        {"reason", e.reason},
        {"phases", phases},
    };
    // Text that is not UTF-8 (a port or path name) must not cost the line.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zn417
