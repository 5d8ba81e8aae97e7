// libFuzzer target for what the line report reads from outside: trace lines (one per
// input line), their times, and reasons and names that end up in the page. Whatever
// the input, the page holds only its own four scripts, the data block no markup, and a
// normalised reason stays short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "report/failure_pareto.h"
#include "report/html_text.h"
#include "report/line_figures.h"
#include "report/report_html.h"
#include "store/trace_reading.h"
#include "store/trace_time.h"

namespace {

std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<zn417::StoredResult> results;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (auto result = zn417::storedResultOfTraceLine(line)) results.push_back(*result);
        if (auto time = zn417::traceTimeOf(line)) {
            if (zn417::traceTimeSeconds(line) != time->utc) std::abort();
        }
        if (zn417::normalisedReason(line).size() > 200) std::abort();
        start = end + 1;
    }
    // Raw input as a reason and a host too, not only what a JSON parser let through.
    zn417::StoredResult raw;
    raw.entry.time = "2026-12-15T09:00:00+0100";
    raw.entry.operation = "burn";
    raw.entry.host = std::string(text.substr(0, 64));
    raw.entry.port = std::string(text.substr(0, 16));
    raw.entry.reason = std::string(text);
    results.push_back(raw);

    const auto figures = zn417::lineFiguresOf(results, zn417::MacPoolCounts{}, std::nullopt);
    const std::string page = zn417::reportHtml(figures, std::string(text.substr(0, 32)));
    if (occurrences(page, "<script") != 4 || occurrences(page, "</script") != 4) std::abort();
    if (zn417::scriptJson(std::string(text)).find_first_of("<>&") != std::string::npos)
        std::abort();
    return 0;
}
