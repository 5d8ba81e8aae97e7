/*
 * Turns the state of ports into text, either redrawn in place with escape sequences on a terminal
 * or written as plain lines elsewhere. Both views remember in drawn_ what they last showed:
 * ProgressView the number of lines, ReadProgress the percentage.
 */
#include "app/cli/progress_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace zn417::cli {

namespace {

std::string lineOf(const PortRun& run) {
    const std::string bar = run.name + ": " + progressBar(run.progress) + " ";
    if (run.finished) return bar + (run.success.value_or(false) ? "done" : "failed");
    return bar + std::to_string(run.progress) + "% " + run.state;
}

}  // namespace

std::string progressBar(int percent) {
    std::string cells(20, ' ');
    // Division rounds down: 47 fills 9 cells, and only 100 or more fills all 20.
    std::fill_n(cells.begin(), std::clamp(percent, 0, 100) / 5, '#');
    return "[" + cells + "]";
}

void ProgressView::draw(const std::vector<std::unique_ptr<PortRun>>& runs, bool force) {
    if (!io_.terminal()) return;
    auto now = Clock::now();
    if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    std::string text;
    // Moves the cursor up to the first line of the previous drawing, which the new text then
    // overwrites.
    if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "F";
    for (const auto& run : runs) {
        text += "\x1b[2K" + lineOf(*run) + "\n";
    }
    drawn_ = runs.size();
    std::fputs(text.c_str(), io_.out());
    std::fflush(io_.out());
}

void ProgressView::note(const PortRun& run) {
    if (!io_.terminal() && !quiet_) io_.line(lineOf(run));
}

void ReadProgress::show(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (io_.terminal()) {
        if (percent == drawn_) return;
        std::fprintf(io_.out(), "\r\x1b[2K%s: %s %d%% reading", name_.c_str(),
                     progressBar(percent).c_str(), percent);
        std::fflush(io_.out());
    } else if (percent / 10 > drawn_ / 10) {
        // Going from 19 to 27 prints 20%. The initial -1 divides to 0, so nothing is printed below
        // 10%.
        io_.line(fmt::format("{}: {}% read", name_, percent / 10 * 10));
    }
    drawn_ = percent;
}

void ReadProgress::finish() {
    // Without a drawn line there is nothing to end.
    if (io_.terminal() && drawn_ >= 0) std::fputs("\n", io_.out());
}

}  // namespace zn417::cli
