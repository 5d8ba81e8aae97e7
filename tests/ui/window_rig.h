#pragma once
// The window on simulated chips: a fresh working folder, a SimFarm, scripted
// answers for the boxes and choosers, and helpers that pump the poll.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/device/sim_rig.h"
#include "sim/simulated_chip.h"
#include "ui/counter_label.h"
#include "ui/operator_dialogs.h"
#include "ui/port_combo_box.h"
#include "ui/progress_canvas.h"
#include "ui/qt_operator_dialogs.h"
#include "ui/qt_station_view.h"
#include "unit/station/preset_settings.h"

namespace zn417::test {

// Records every box; yes/no answers and chosen files come from queues
// (yes / cancel when a queue is empty).
class ScriptedDialogs : public OperatorDialogs {
  public:
    struct Box {
        std::string kind, title, text;
    };

    void error(const QString& title, const QString& text) override { note("error", title, text); }
    void inform(const QString& title, const QString& text) override { note("inform", title, text); }
    bool ask(AskKind kind, const QString& title, const QString& text) override {
        note(kind == AskKind::Warning ? "warning" : "question", title, text);
        if (answers.empty()) return true;
        bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<QString> chooseOpenFile(const QStringList& filters) override {
        lastFilters = filters;
        return nextFile();
    }
    std::optional<QString> chooseSaveFile(const QStringList& filters) override {
        lastFilters = filters;
        return nextFile();
    }
    // The test plays the operator in the dialog; without a script it is cancelled.
    void runModal(QDialog& dialog) override {
        if (onModal) {
            onModal(dialog);
        } else {
            dialog.reject();
        }
    }

    std::vector<std::string> texts(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& box : boxes)
            if (box.kind == kind) out.push_back(box.text);
        return out;
    }

    std::vector<Box> boxes;
    std::deque<bool> answers;
    std::deque<QString> files;  // an empty text stands for a cancelled chooser
    QStringList lastFilters;
    std::function<void(QDialog&)> onModal;

  private:
    void note(const char* kind, const QString& title, const QString& text) {
        boxes.push_back({kind, title.toStdString(), text.toStdString()});
    }
    std::optional<QString> nextFile() {
        if (files.empty()) return std::nullopt;
        QString file = files.front();
        files.pop_front();
        if (file.isEmpty()) return std::nullopt;
        return file;
    }
};

// Saves a PNG into the screenshot folder when the build asks for screenshots.
inline void screenshot([[maybe_unused]] QWidget& widget, [[maybe_unused]] const std::string& name) {
#ifdef ZN417_SCREENSHOT_DIR
    std::filesystem::create_directories(ZN417_SCREENSHOT_DIR);
    widget.grab().save(
        QString::fromStdString(std::string(ZN417_SCREENSHOT_DIR) + "/" + name + ".png"));
#endif
}

// A box the window raised, shown as the operator sees it.
inline std::unique_ptr<QMessageBox> shownBox(const ScriptedDialogs::Box& box, QWidget* parent) {
    using Kind = QtOperatorDialogs::BoxKind;
    const Kind kind = box.kind == "error"      ? Kind::Error
                      : box.kind == "warning"  ? Kind::Warning
                      : box.kind == "question" ? Kind::Question
                                               : Kind::Information;
    auto shown = QtOperatorDialogs::makeBox(kind, QString::fromStdString(box.title),
                                            QString::fromStdString(box.text), parent);
    shown->show();
    return shown;
}

// How often `needle` occurs in `text`.
inline int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class WindowRig {
  public:
    explicit WindowRig(int chips = 3, sim::ChipConfig config = quickChip(), bool pace = false)
        : farm(chips, config, pace) {}

    // Builds the window; settings written before this are what it loads.
    QtStationView& start(std::vector<std::string> preselected = {}) {
        GuiOptions options;
        options.extraPorts = farm.paths();
        options.preselectedPorts = std::move(preselected);
        gui = std::make_unique<QtStationView>(options, &dialogs);
        return *gui;
    }

    // The operator layer behind the window.
    GUI& station() { return gui->station(); }
    // A row's widgets, and the row as the layer holds it.
    QtPortRow& row(int i) { return gui->rows.at(static_cast<std::size_t>(i)); }
    UART_BURN_CFG& port(int i) { return station().row(i); }

    // Chooses chip `chip`'s device in row `i` and presses "打开".
    void openRow(int i, int chip) {
        auto& r = row(i);
        r.comboCOM->refresh();
        r.comboCOM->setCurrentText(QString::fromStdString(farm.chip(chip).devicePath()));
        r.OpenUartButton->click();
    }

    // Chooses a rate of the list as the operator does.
    void chooseRate(const std::string& rate) {
        QComboBox* list = gui->BaudrateList;
        list->setCurrentText(QString::fromStdString(rate));
        ASSERT_EQ(list->currentText().toStdString(), rate) << "not listed";
        emit list->activated(list->currentIndex());
    }

    // Writes an image and chooses it with the firmware chooser.
    void chooseImage(const std::string& bytes) {
        writeFile(work.path() / "image.bin", bytes);
        dialogs.files.push_back(QString::fromStdString((work.path() / "image.bin").string()));
        gui->ImageOpenButton->click();
    }

    // Runs the poll until `done` holds (bounded so that a fault cannot hang the suite).
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::seconds bound = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            station().processThreadMsg();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool burning() { return station().burnStarted(); }

    // Command lines a job sent to chip `chip` (anything after the synchronisation).
    std::size_t jobCommandsOf(int chip) {
        auto lines = farm.chip(chip).inspect([](sim::ChipModel& m) { return m.commandLines(); });
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](auto& l) {
            return l.rfind("regr", 0) == 0 || l.rfind("f ", 0) == 0 || l == "xmodem" || l == "meta";
        }));
    }

    // How many boxes of a kind have been shown so far.
    std::size_t shown(const std::string& kind) const { return dialogs.texts(kind).size(); }

    // Ticks SecurityBoot, confirming each warning with the given answers.
    void tickSecurityBoot(std::deque<bool> answers) {
        dialogs.answers = std::move(answers);
        gui->SecurityBootEnable->click();
    }

    WorkDir work;  // first: the window's files live here
    sim::SimFarm farm;
    ScriptedDialogs dialogs;
    std::unique_ptr<QtStationView> gui;
};

}  // namespace zn417::test
