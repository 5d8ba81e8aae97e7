#pragma once
// How far the jobs are: on a terminal drawn in place, one line per port; else
// plain lines for logs and pipes.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/cli_output.h"
#include "app/cli/port_run.h"

namespace zn417::cli {

// "[####                ]" for 20 %: a bar of 20 cells, one per 5 %.
std::string progressBar(int percent);

// The ports of a burn.
class ProgressView {
  public:
    // quiet: no plain progress lines (the JSON result is all a script reads).
    ProgressView(ResultOutput& io, bool quiet) : io_(io), quiet_(quiet) {}

    // Redraws every port's line on a terminal, at most every 100 ms unless forced.
    void draw(const std::vector<std::unique_ptr<PortRun>>& runs, bool force = false);
    // A plain line per change, for logs and pipes.
    void note(const PortRun& run);

  private:
    ResultOutput& io_;
    bool quiet_;
    std::size_t drawn_ = 0;
    Clock::time_point lastDraw_{};
};

// The one port of a flash read: drawn in place on a terminal, else a line every tenth.
class ReadProgress {
  public:
    ReadProgress(ResultOutput& io, std::string name) : io_(io), name_(std::move(name)) {}

    void show(int percent);
    // Ends the drawn line before the result.
    void finish();

  private:
    ResultOutput& io_;
    std::string name_;
    int drawn_ = -1;
};

}  // namespace zn417::cli
