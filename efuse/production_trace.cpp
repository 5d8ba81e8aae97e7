#include "efuse/production_trace.h"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <filesystem>

#include "efuse/efuse_fields.h"
#include "efuse/efuse_registers.h"
#include "store/host_name.h"
#include "store/json_text.h"
#include "store/sha256.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {

// The retention word that holds image offset k (see EfuseCtrl::readAll).
std::uint32_t retentionWordOf(std::size_t offset) {
    return EFUSE_RETENTION_FIRST - static_cast<std::uint32_t>(offset / 4 * 4);
}

std::string seconds(double value) {
    return fmt::format("{:.3f}", value);
}

}  // namespace

TraceImage traceImageOf(const std::string& path) {
    TraceImage image;
    image.path = path;
    image.size = std::filesystem::file_size(utf8Path(path));
    image.sha256 = sha256OfFile(utf8Path(path));
    return image;
}

std::string readWifiMac1(UART_IMP& link) {
    const std::size_t start = EFUSE_IDX_START.at("WIFI_MAC1");
    const std::size_t length = EFUSE_IDX_LEN.at("WIFI_MAC1");
    // The field spans two words: it starts on a word boundary.
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t w = 0; w < 2; ++w) {
        const std::uint32_t word = efuse::readWord(link, retentionWordOf(start + 4 * w));
        for (std::size_t r = 0; r < 4; ++r) {
            bytes[4 * w + r] = static_cast<std::uint8_t>(word >> (8 * r));
        }
    }
    std::string text;
    for (std::size_t i = length; i-- > 0;) {
        if (!text.empty()) text += ':';
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

std::string traceTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return std::string(text, n);
}

TraceEntry burnTraceEntry(const UART_IMP* link, const std::string& port, const std::string& mode,
                          unsigned rate, const TraceImage& image, const std::string& wifiMac1,
                          bool success, const std::string& reason) {
    TraceEntry entry;
    entry.time = traceTimeNow();
    entry.host = stationHostName();
    entry.port = port;
    entry.operation = "burn";
    entry.mode = mode;
    entry.rate = rate;
    entry.image = image;
    if (link != nullptr) entry.jedec = link->JedecText();
    entry.wifiMac1 = wifiMac1;
    entry.success = success;
    entry.reason = success ? std::string() : reason;
    if (link != nullptr) entry.phases = link->Phases();
    return entry;
}

std::string traceJsonLine(const TraceEntry& e) {
    std::string line = "{";
    auto field = [&line](std::string_view key, const std::string& json) {
        if (line.size() > 1) line += ',';
        line += jsonQuoted(key);
        line += ':';
        line += json;
    };
    field("time", jsonQuoted(e.time));
    field("host", jsonQuoted(e.host));
    field("port", jsonQuoted(e.port));
    field("operation", jsonQuoted(e.operation));
    field("mode", jsonQuoted(e.mode));
    field("rate", std::to_string(e.rate));
    field("image", jsonQuoted(e.image.path));
    field("image_size", std::to_string(e.image.size));
    field("image_sha256", jsonQuoted(e.image.sha256));
    field("jedec", jsonQuoted(e.jedec));
    field("wifi_mac1", jsonQuoted(e.wifiMac1));
    field("result", jsonQuoted(e.success ? "success" : "fail"));
    field("reason", jsonQuoted(e.reason));
    std::string phases = "{";
    auto phase = [&phases](std::string_view key, double value) {
        if (phases.size() > 1) phases += ',';
        phases += jsonQuoted(key) + ":" + seconds(value);
    };
    phase("sync", e.phases.sync);
    phase("backup", e.phases.backup);
    phase("erase", e.phases.erase);
    phase("transfer", e.phases.transfer);
    phase("restore", e.phases.restore);
    phase("verify", e.phases.verify);
    field("phases", phases + "}");
    return line + "}";
}

}  // namespace zn417
