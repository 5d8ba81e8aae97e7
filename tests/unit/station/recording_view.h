#pragma once
// A view without any toolkit for the operator layer's tests: it keeps what it was
// last told to show, records every box, and answers boxes, choosers and the eFuse
// dialog from queues (yes / cancel when a queue is empty).
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "station/station_view.h"

namespace zn417::test {

class RecordingView : public StationView {
  public:
    void showControls(const StationControls& c) override {
        controls = c;
        ++controlsShown;
    }
    void showCounters(std::int64_t s, std::int64_t f) override {
        successes = s;
        failures = f;
    }
    void showDatabaseState(const std::string& text) override { databaseState = text; }
    void showRowBar(int row, const RowBar& bar) override {
        bars.at(static_cast<std::size_t>(row)) = bar;
        barLog.at(static_cast<std::size_t>(row)).push_back(bar);
    }
    void showRowStatus(int row, const RowStatus& status) override {
        statuses.at(static_cast<std::size_t>(row)) = status;
        reasons.at(static_cast<std::size_t>(row)) = status.text;
    }
    bool showBox(const Box& box) override {
        boxes.push_back(box);
        if (onBox) onBox(box);
        if (box.buttons == Box::Buttons::Ok || answers.empty()) return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<std::string> chooseOpenFile(const std::vector<std::string>& filters) override {
        lastFilters = filters;
        return nextFile();
    }
    std::optional<std::string> chooseSaveFile(const std::vector<std::string>& filters) override {
        lastFilters = filters;
        return nextFile();
    }
    void paintNow() override { painted.push_back(controls); }
    std::optional<EfuseDialogAnswer> editEfuseSettings(const EfuseDialogFields& fields) override {
        efuseFields.push_back(fields);
        std::optional<EfuseDialogAnswer> answer;
        if (!efuseAnswers.empty()) {
            answer = efuseAnswers.front();
            efuseAnswers.pop_front();
        }
        // While the dialog is up (it runs the UI loop), with its answer already taken.
        if (auto meanwhile = std::exchange(onEfuseDialog, {})) meanwhile();
        return answer;
    }

    // The texts of the boxes with this icon, in the order shown.
    std::vector<std::string> texts(Box::Icon icon) const {
        std::vector<std::string> out;
        for (const auto& box : boxes)
            if (box.icon == icon) out.push_back(box.text);
        return out;
    }
    std::vector<std::string> errors() const { return texts(Box::Icon::Error); }

    StationControls controls;
    int controlsShown = 0;
    std::int64_t successes = -1;
    std::int64_t failures = -1;
    std::string databaseState;
    std::array<RowBar, StationControls::kRows> bars{};
    std::array<std::vector<RowBar>, StationControls::kRows> barLog{};  // every bar shown
    std::array<RowStatus, StationControls::kRows> statuses{};
    std::array<std::string, StationControls::kRows> reasons{};  // the statuses' texts
    std::vector<Box> boxes;
    std::deque<bool> answers;
    std::deque<std::string> files;  // an empty text stands for a cancelled chooser
    std::vector<std::string> lastFilters;
    std::deque<std::optional<EfuseDialogAnswer>> efuseAnswers;
    std::vector<EfuseDialogFields> efuseFields;
    std::function<void(const Box&)> onBox;
    std::function<void()> onEfuseDialog;   // once, at the next eFuse dialog
    std::vector<StationControls> painted;  // the controls at each paintNow

  private:
    std::optional<std::string> nextFile() {
        if (files.empty()) return std::nullopt;
        std::string file = files.front();
        files.pop_front();
        if (file.empty()) return std::nullopt;
        return file;
    }
};

}  // namespace zn417::test
