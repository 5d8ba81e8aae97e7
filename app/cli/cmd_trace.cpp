// `zn417 trace summary FILE`: what the production trace says, per day and image:
// how many chips succeeded and failed, and why they failed. Lines that are not a
// result line (a line torn by a power loss, JSON that lacks the day, the port, the
// operation or the result) are counted as unreadable and otherwise passed over.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/cli/cli_output.h"
#include "app/cli/command_failure.h"
#include "app/cli/commands.h"
#include "device/failure_reason.h"
#include "store/trace_reading.h"

namespace zn417::cli {

namespace {

constexpr std::size_t kShortDigest = 12;

struct Group {
    long success = 0;
    long fail = 0;
    std::map<std::string, long> reasons;
};

// day, operation, image path, image digest
using GroupKey = std::tuple<std::string, std::string, std::string, std::string>;

int runTraceSummary(const std::string& file) {
    TraceFileResults read;
    if (std::string why = failureReason([&] { read = readTraceFile(file); }); !why.empty())
        refuse(why);
    std::map<GroupKey, Group> groups;
    for (const StoredResult& result : read.results) {
        const TraceEntry& e = result.entry;
        Group& group = groups[{e.time.substr(0, 10), e.operation, e.image.path, e.image.sha256}];
        if (e.success) {
            ++group.success;
        } else {
            ++group.fail;
            ++group.reasons[e.reason.empty() ? "(no reason given)" : e.reason];
        }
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
    if (read.unreadable > 0) std::printf("unreadable lines: %ld\n", read.unreadable);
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
