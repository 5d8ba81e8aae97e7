// `zn417 trace summary FILE`: what the production trace says, per day and image:
// how many chips succeeded and failed, and why they failed. Lines that are not a
// result line (a line torn by a power loss, JSON that lacks the day, the port, the
// operation or the result) are counted as unreadable and otherwise passed over.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "app/cli/cli_output.h"
#include "app/cli/commands.h"
#include "store/utf8_path.h"

namespace zn417::cli {

namespace {

constexpr std::size_t kShortDigest = 12;
constexpr std::size_t kMaxLine = 1 << 20;  // far above any line the tool writes

struct Group {
    long success = 0;
    long fail = 0;
    std::map<std::string, long> reasons;
};

// day, operation, image path, image digest
using GroupKey = std::tuple<std::string, std::string, std::string, std::string>;

std::string textOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isDay(const std::string& text) {
    static const char* const kShape = "dddd-dd-dd";
    if (text.size() < 10) return false;
    for (std::size_t i = 0; i < 10; ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != '-') return false;
    }
    return true;
}

// A line the tool wrote for one port's result: its day, port, operation and result.
bool isResultLine(const nlohmann::json& object) {
    if (!object.is_object()) return false;
    const std::string result = textOf(object, "result");
    return (result == "success" || result == "fail") && isDay(textOf(object, "time")) &&
           !textOf(object, "port").empty() && !textOf(object, "operation").empty();
}

int runTraceSummary(const std::string& file) {
    std::ifstream in(utf8Path(file), std::ios::binary);
    if (!in) {
        errorLine("cannot read trace file \"" + file + "\"");
        return kExitUsage;
    }
    std::map<GroupKey, Group> groups;
    long unreadable = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line.size() > kMaxLine) {
            ++unreadable;
            continue;
        }
        auto object = nlohmann::json::parse(line, nullptr, false);
        if (!isResultLine(object)) {
            ++unreadable;
            continue;
        }
        const std::string result = textOf(object, "result");
        std::string time = textOf(object, "time");
        GroupKey key{time.substr(0, 10), textOf(object, "operation"), textOf(object, "image"),
                     textOf(object, "image_sha256")};
        Group& group = groups[key];
        if (result == "success") {
            ++group.success;
        } else {
            ++group.fail;
            std::string reason = textOf(object, "reason");
            ++group.reasons[reason.empty() ? "(no reason given)" : reason];
        }
    }
    if (in.bad()) {
        errorLine("cannot read trace file \"" + file + "\"");
        return kExitUsage;
    }
    for (const auto& [key, group] : groups) {
        const auto& [day, operation, image, digest] = key;
        std::printf("%s %s %s sha256:%s success:%ld fail:%ld\n", day.c_str(), operation.c_str(),
                    image.empty() ? "-" : image.c_str(), digest.substr(0, kShortDigest).c_str(),
                    group.success, group.fail);
        std::vector<std::pair<std::string, long>> reasons(group.reasons.begin(),
                                                          group.reasons.end());
        std::stable_sort(reasons.begin(), reasons.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& [reason, count] : reasons) {
            std::printf("  %ld %s\n", count, reason.c_str());
        }
    }
    if (unreadable > 0) std::printf("unreadable lines: %ld\n", unreadable);
    std::fflush(stdout);
    return 0;
}

}  // namespace

void addTraceCommands(CLI::App& app, int& exitCode) {
    auto* trace = app.add_subcommand("trace", "the production trace written by burn --trace");
    trace->require_subcommand(1);
    auto file = std::make_shared<std::string>();
    auto* summary = trace->add_subcommand(
        "summary",
        "per day (local time of the station) and image: chips burned, chips failed, and the "
        "failure reasons with their counts");
    summary->add_option("FILE", *file, "trace file (JSON lines)")->required();
    summary->callback([file, &exitCode] { exitCode = runTraceSummary(*file); });
}

}  // namespace zn417::cli
