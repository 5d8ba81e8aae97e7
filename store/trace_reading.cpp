/*
 * Parses trace lines back into results, strict about the fields that make a result and lenient
 * about the rest. readTraceFile splits the file, passes each non-empty line to
 * storedResultOfTraceLine and adds the id, which a single line cannot know. The small readers turn
 * a missing or wrongly typed value into "" or 0, so one odd side field does not cost the line.
 */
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
    // With exceptions off, broken JSON gives a discarded value, which is no object and so fails
    // the next check.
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
    // A rate beyond 32 bits becomes 0 rather than being cut: 4294967297 would otherwise turn into
    // 1.
    e.rate = rate <= 0xFFFFFFFFu ? static_cast<unsigned>(rate) : 0;
    e.image = {textOf(line, "image"), countOf(line, "image_size"), textOf(line, "image_sha256")};
    e.jedec = textOf(line, "jedec");
    e.wifiMac1 = textOf(line, "wifi_mac1");
    e.reason = textOf(line, "reason");
    e.phases = phasesOf(line);
    e.wifiMac2 = textOf(line, "wifi_mac2");
    return stored;
}

TraceFileResults readTraceFile(const std::string& file) {
    std::ifstream in(utf8Path(file), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read trace file \"" + file + "\"");
    TraceFileResults read;
    long number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before the empty-line check, so the ids carry the real line numbers of the file.
        ++number;
        if (line.empty()) continue;
        auto result = storedResultOfTraceLine(line);
        if (!result) {
            ++read.unreadable;
            continue;
        }
        // Reading the file again under the same name gives an unchanged line the same id.
        result->id = file + ":" + std::to_string(number);
        read.results.push_back(std::move(*result));
    }
    // getline also stops on a read error; without this check a part of the file would pass for the
    // whole.
    if (in.bad()) throw std::runtime_error("cannot read trace file \"" + file + "\"");
    return read;
}

}  // namespace zn417
