#include "store/trace_reading.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "store/utf8_path.h"

namespace zn417 {

namespace {

// 1 << 20 is 1048576 bytes; longer lines are turned away before they are parsed.
constexpr std::size_t kMaxLine = 1 << 20;  // far above any line the tool writes

std::string textOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a non-negative whole number passes: -5, 2.5 and "7" all read as 0.
std::uint64_t countOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

double secondsOf(const nlohmann::json& phases, const char* key) {
    if (!phases.is_object()) return 0.0;
    auto it = phases.find(key);
    if (it == phases.end() || !it->is_number()) return 0.0;
    const double seconds = it->get<double>();
    return std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}

bool isDay(const std::string& text) {
    // Checks the shape of the first ten characters only: "2024-99-99" passes, and whatever follows
    // is free.
    static const char* const kShape = "dddd-dd-dd";
    if (text.size() < 10) return false;
    for (std::size_t i = 0; i < 10; ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != '-') return false;
    }
    return true;
}

PhaseTimes phasesOf(const nlohmann::json& line) {
    auto it = line.find("phases");
    const nlohmann::json phases = it != line.end() ? *it : nlohmann::json();
    // Filled by position, so the order must match PhaseTimes.
    return {secondsOf(phases, "sync"),    secondsOf(phases, "backup"),
            secondsOf(phases, "erase"),   secondsOf(phases, "transfer"),
            secondsOf(phases, "restore"), secondsOf(phases, "verify")};
}

}  // namespace

std::optional<StoredResult> storedResultOfTraceLine(std::string_view text) {
    if (text.empty() || text.size() > kMaxLine) return std::nullopt;
    auto line = nlohmann::json::parse(text, nullptr, false);
    if (!line.is_object()) return std::nullopt;
    const std::string result = textOf(line, "result");
    StoredResult stored;
    TraceEntry& e = stored.entry;
    e.time = textOf(line, "time");
    e.port = textOf(line, "port");
    e.operation = textOf(line, "operation");
    if ((result != "success" && result != "fail") || !isDay(e.time) || e.port.empty() ||
        e.operation.empty())
        return std::nullopt;
    e.success = result == "success";
    e.host = textOf(line, "host");
    e.mode = textOf(line, "mode");
    const std::uint64_t rate = countOf(line, "rate");
    e.rate = rate <= 0xFFFFFFFFu ? static_cast<unsigned>(rate) : 0;
    e.image = {textOf(line, "image"), countOf(line, "image_size"), textOf(line, "image_sha256")};
    e.jedec = textOf(line, "jedec");
    e.wifiMac1 = textOf(line, "wifi_mac1");
    e.reason = textOf(line, "reason");
    e.phases = phasesOf(line);
    e.wifiMac2 = textOf(line, "wifi_mac2");
    // A line written before results named their socket: the port was the socket.
    e.socket = textOf(line, "socket");
    if (e.socket.empty()) e.socket = e.port;
    e.adapter = textOf(line, "adapter");
    e.rateNote = textOf(line, "rate_note");
    e.failureKind = storedFailureKind(textOf(line, "failure_kind"), e);
    return stored;
}

long forEachTraceResult(const std::string& file,
                        const std::function<void(StoredResult&&)>& result) {
    std::ifstream in(utf8Path(file), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read trace file \"" + file + "\"");
    long unreadable = 0;
    long number = 0;
    std::string line;
    bool tooLong = false;  // the line read so far is past the bound: skipped to its end
    char buffer[1 << 16];
    auto endOfLine = [&] {
        ++number;
        if (tooLong) {
            ++unreadable;
        } else if (!line.empty()) {
            auto read = storedResultOfTraceLine(line);
            if (!read) {
                ++unreadable;
            } else {
                read->id = file + ":" + std::to_string(number);
                result(std::move(*read));
            }
        }
        line.clear();
        tooLong = false;
    };
    while (in) {
        in.read(buffer, sizeof buffer);
        std::string_view chunk(buffer, static_cast<std::size_t>(in.gcount()));
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, end);
            if (!tooLong) {
                if (line.size() + piece.size() > kMaxLine) {
                    tooLong = true;
                    line.clear();
                    line.shrink_to_fit();
                } else {
                    line.append(piece);
                }
            }
            if (end == std::string_view::npos) break;
            endOfLine();
            chunk.remove_prefix(end + 1);
        }
    }
    if (in.bad()) throw std::runtime_error("cannot read trace file \"" + file + "\"");
    if (!line.empty() || tooLong) endOfLine();
    return unreadable;
}

TraceFileResults readTraceFile(const std::string& file) {
    TraceFileResults read;
    read.unreadable = forEachTraceResult(
        file, [&](StoredResult&& result) { read.results.push_back(std::move(result)); });
    return read;
}

}  // namespace zn417
