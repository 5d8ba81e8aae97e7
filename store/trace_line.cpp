#include "store/trace_line.h"

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "store/failure.h"
#include "store/local_time.h"
#include "store/sha256.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {

// Seconds to the millisecond: the trace stays short and readable.
double milliseconds(double seconds) {
    // 1.23456 becomes 1234.56, rounds to 1235 and gives 1.235.
    return std::round(seconds * 1000.0) / 1000.0;
}

}  // namespace

std::string absolutePathText(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(utf8Path(path), ec);
    return ec ? path : pathText(absolute);
}

TraceImage traceImageOf(const std::string& path) {
    TraceImage image;
    image.path = absolutePathText(path);
    // The overload without an error code throws, so a missing image does not pass as one of size
    // 0.
    image.size = std::filesystem::file_size(utf8Path(path));
    image.sha256 = sha256OfFile(utf8Path(path));
    return image;
}

std::string traceTimeNow() {
    return localTimeText("%Y-%m-%dT%H:%M:%S%z");
}

FailureKind storedFailureKind(std::string_view name, const TraceEntry& entry) {
    if (entry.success) return FailureKind::none;
    if (auto kind = failureKindNamed(name)) return *kind;
    const FailureKind read = failureKindOf(entry.reason);
    return read == FailureKind::none ? FailureKind::other : read;
}

std::string traceJsonLine(const TraceEntry& e) {
    nlohmann::ordered_json phases = {
        {"sync", milliseconds(e.phases.sync)},       {"backup", milliseconds(e.phases.backup)},
        {"erase", milliseconds(e.phases.erase)},     {"transfer", milliseconds(e.phases.transfer)},
        {"restore", milliseconds(e.phases.restore)}, {"verify", milliseconds(e.phases.verify)},
    };
    nlohmann::ordered_json line = {
        {"time", e.time},
        {"host", e.host},
        {"port", e.port},
        {"socket", e.socket},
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
    if (!e.wifiMac2.empty()) line["wifi_mac2"] = e.wifiMac2;
    if (!e.note.empty()) line["note"] = e.note;
    if (!e.adapter.empty()) line["adapter"] = e.adapter;
    if (!e.rateNote.empty()) line["rate_note"] = e.rateNote;
    if (e.failureKind != FailureKind::none) line["failure_kind"] = failureKindName(e.failureKind);
    // Text that is not UTF-8 (a port or path name) must not cost the line.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zn417
