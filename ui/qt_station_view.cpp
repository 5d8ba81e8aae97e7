#include "ui/qt_station_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/counter_label.h"
#include "ui/efuse_frame.h"
#include "ui/main_window.h"
#include "ui/port_combo_box.h"
#include "ui/progress_canvas.h"
#include "ui/qt_operator_dialogs.h"

namespace zn417 {

namespace {

QStringList qtList(const std::vector<std::string>& texts) {
    QStringList list;
    for (const auto& text : texts) list << QString::fromStdString(text);
    return list;
}

void showText(QLineEdit* entry, const std::string& text) {
    const QString shown = QString::fromStdString(text);
    // Setting the same text again would drop the operator's selection and move the cursor, so
    // equal text is left alone.
    if (entry->text() != shown) entry->setText(shown);
}

void showCaption(QAbstractButton* button, const std::string& caption) {
    const QString shown = QString::fromStdString(caption);
    if (button->text() != shown) button->setText(shown);
}

void showList(QComboBox* list, const ShownControl& shown) {
    const QSignalBlocker quiet(list);
    const QStringList entries = qtList(shown.entries);
    QStringList listed;
    for (int i = 0; i < list->count(); ++i) listed << list->itemText(i);
    if (listed != entries) {
        list->clear();
        list->addItems(entries);
    }
    list->setCurrentText(QString::fromStdString(shown.value));
}

// Shows a control of the table by its kind. Nothing shown emits a signal that
// reaches the layer: a box or radio set here is not the operator's change.
void showControl(QWidget* widget, ControlKind kind, const ShownControl& shown) {
    switch (kind) {
        case ControlKind::PathEntry:
            showText(static_cast<QLineEdit*>(widget), shown.value);
            break;
        case ControlKind::Button:
            showCaption(static_cast<QAbstractButton*>(widget), shown.caption);
            break;
        case ControlKind::List:
            showList(static_cast<QComboBox*>(widget), shown);
            break;
        case ControlKind::CheckBox:
        case ControlKind::Radio: {
            auto* box = static_cast<QAbstractButton*>(widget);
            const QSignalBlocker quietGroup(box->group());
            const QSignalBlocker quiet(box);
            box->setChecked(shown.checked);
            break;
        }
    }
    widget->setEnabled(shown.enabled);
}

// A note has no colour of its own and takes the text colour passed in.
QColor statusColour(RowStatus::Tone tone, const QColor& text) {
    switch (tone) {
        case RowStatus::Tone::Failure:
            return Qt::red;
        case RowStatus::Tone::Success:
            return {0, 128, 0};
        case RowStatus::Tone::Note:
            break;
    }
    return text;
}

}  // namespace

QtStationView::QtStationView(GuiOptions options, OperatorDialogs* dialogs) {
    window = std::make_unique<MainWindow>();
    // A caller's dialogs object is only borrowed and must outlive the view; without one, the view
    // makes and owns its own.
    if (dialogs != nullptr) {
        dialogs_ = dialogs;
    } else {
        ownDialogs_ = std::make_unique<QtOperatorDialogs>(window.get());
        dialogs_ = ownDialogs_.get();
    }
    // The name is relative, so the icon is looked up in the current working directory.
    if (QFileInfo::exists("tool.ico")) window->setWindowIcon(QIcon("tool.ico"));
    window->setWindowTitle(QString("ZN417 Download Tool ") + GUI::TOO_VERSION);

    frames_ = new QVBoxLayout(window.get());
    frames_->setContentsMargins(5, 5, 5, 5);
    frames_->setSpacing(4);
    // Not resizable: the window takes exactly the size of its content.
    frames_->setSizeConstraint(QLayout::SetFixedSize);

    // Each call appends its frame to frames_, so the order of the calls is the order from top to
    // bottom.
    create_configure_frame();
    create_burn_frame();
    crate_uart_frame();
    create_statistics_frame();
    pollTimer_ = new QTimer(window.get());
    // Single-shot: the timer fires once per start, and poll starts it again on each pass.
    pollTimer_->setSingleShot(true);

    // gui_ receives this view and may draw on it, so all frames exist by now. While its
    // constructor runs, gui_ is still null, which is why the port lists check for it.
    gui_ = std::make_unique<GUI>(*this, std::move(options));
    wire();
    // Shown again now that the rows' lists can ask the layer for the ports.
    showControls(gui_->controls());
    pollTimer_->start(GUI::kPollMs);
}

QtStationView::~QtStationView() {
    // Stopped first, so that no poll can reach gui_ once it is gone.
    if (pollTimer_ != nullptr) pollTimer_->stop();
    gui_.reset();  // joins the jobs while every widget still exists
}

int QtStationView::run() {
    window->show();
    return QApplication::exec();
}

void QtStationView::poll() {
    // Re-armed first: nothing later in this pass can stop the polling.
    pollTimer_->start(GUI::kPollMs);
    // If this shows a box, the box's own event loop lets the timer fire, and poll can run again
    // inside this call.
    gui_->processThreadMsg();
    // Checked after the messages, since handling them may be what closed the station; this undoes
    // the start above.
    if (gui_->closed()) pollTimer_->stop();
}

// innerSpace is the margin above and below the grid only; the sides stay at 5 pixels. The grid
// layout made here is what gridOf casts to.
QGroupBox* QtStationView::addFrame(const QString& title, int innerSpace) {
    auto* frame = new QGroupBox(title, window.get());
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(5, innerSpace, 5, innerSpace);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    frames_->addWidget(frame);
    return frame;
}

void QtStationView::wire() {
    GUI& gui = *gui_;
    window->onClose = [this] {
        if (!gui_->CloseWindowsHdl()) return false;
        pollTimer_->stop();
        return true;
    };
    QObject::connect(pollTimer_, &QTimer::timeout, [this] { poll(); });
    // Every change of a box's or radio's state (a click, the keyboard, an
    // accessibility action, the program) reaches its setting.
    for (const ControlSpec& spec : kControlTable) {
        QWidget* widget = controls_[indexOf(spec.id)];
        const ControlId id = spec.id;
        switch (spec.kind) {
            case ControlKind::PathEntry:
                break;
            case ControlKind::Button:
                QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked,
                                 [&gui, id] { gui.press(id); });
                break;
            case ControlKind::CheckBox:
            case ControlKind::Radio:
                QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::toggled,
                                 [&gui, id](bool on) { gui.toggle(id, on); });
                break;
            case ControlKind::List: {
                auto* list = static_cast<QComboBox*>(widget);
                QObject::connect(list, &QComboBox::activated, [&gui, id, list](int index) {
                    gui.choose(id, list->itemText(index).toStdString());
                });
                break;
            }
        }
    }
    for (int i = 0; i < GUI::UART_NUM; ++i) wireRow(i);
}

void QtStationView::wireRow(int i) {
    GUI& gui = *gui_;
    QtPortRow& row = rows[static_cast<std::size_t>(i)];
    PortComboBox* combo = row.comboCOM;
    QObject::connect(combo, &QComboBox::currentIndexChanged, [&gui, i, combo](int) {
        gui.processPortChoice(i, combo->chosenPort().toStdString());
    });
    for (const RowControlSpec& spec : kRowControlTable) {
        if (spec.kind != ControlKind::Button) continue;
        const RowControlId id = spec.id;
        QObject::connect(static_cast<QAbstractButton*>(row.controls[indexOf(id)]),
                         &QAbstractButton::clicked, [&gui, i, id] { gui.press(i, id); });
    }
}

void QtStationView::showControls(const StationControls& c) {
    for (const ControlSpec& spec : kControlTable)
        showControl(controls_[indexOf(spec.id)], spec.kind, shownOf(c, spec));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QtPortRow& row = rows[i];
        for (const RowControlSpec& spec : kRowControlTable) {
            const ShownControl shown = shownOf(c.rows[i], spec);
            if (spec.id == RowControlId::PortList) {
                // The layer's ports, with what the system knows of each: the list asks.
                const QString port = QString::fromStdString(shown.value);
                if (row.comboCOM->chosenPort() != port) {
                    const QSignalBlocker quiet(row.comboCOM);
                    if (row.comboCOM->findPort(port) < 0) row.comboCOM->refresh();
                    row.comboCOM->setCurrentIndex(row.comboCOM->findPort(port));
                }
                row.comboCOM->setEnabled(shown.enabled);
                continue;
            }
            showControl(row.controls[indexOf(spec.id)], spec.kind, shown);
        }
    }
}

void QtStationView::paintNow() {
    // repaint draws before it returns, whereas update would wait for the event loop.
    window->repaint();
}

void QtStationView::showCounters(std::int64_t successes, std::int64_t failures) {
    BurnSuccessLabel->showCount(successes);
    BurnFailLabel->showCount(failures);
}

void QtStationView::showDatabaseState(const std::string& text) {
    DatabaseLabel->setText(QString::fromStdString(text));
}

void QtStationView::showRowBar(int i, const RowBar& bar) {
    // at() throws for an index without a row; a negative one becomes a huge unsigned value and is
    // caught the same way.
    ProgressCanvas& canvas = *rows.at(static_cast<std::size_t>(i)).DownloadProgressbar;
    switch (bar.state) {
        case RowBar::State::Empty:
            canvas.drawEmpty();
            break;
        case RowBar::State::Progress:
            canvas.drawProgress(bar.value);
            break;
        case RowBar::State::Error:
            canvas.drawError(bar.value);
            break;
        case RowBar::State::Finish:
            canvas.drawFinish();
            break;
    }
}

void QtStationView::showRowStatus(int i, const RowStatus& status) {
    QtPortRow& row = rows.at(static_cast<std::size_t>(i));
    const QString text = QString::fromStdString(status.text);
    // Red is for failures only: a success reads green, a note in the text colour.
    QPalette palette = row.StatusLabel->palette();
    // The normal colour comes from the window, because the label's own palette still holds the
    // previous status: after a failure it would be red.
    palette.setColor(QPalette::WindowText,
                     statusColour(status.tone, window->palette().color(QPalette::WindowText)));
    row.StatusLabel->setPalette(palette);
    row.StatusLabel->setText(
        row.StatusLabel->fontMetrics().elidedText(text, Qt::ElideRight, row.StatusLabel->width()));
    // The tooltips and the accessible description get the full text, and an empty status clears
    // them too.
    row.StatusLabel->setToolTip(text);
    row.DownloadProgressbar->setToolTip(text);
    row.DownloadProgressbar->setAccessibleDescription(text);
}

bool QtStationView::showBox(const Box& box) {
    const QString title = QString::fromStdString(box.title);
    const QString text = QString::fromStdString(box.text);
    // Among boxes with a choice, any icon other than Question is asked as a warning.
    if (box.buttons == Box::Buttons::YesNo)
        return dialogs_->ask(box.icon == Box::Icon::Question ? OperatorDialogs::AskKind::Question
                                                             : OperatorDialogs::AskKind::Warning,
                             title, text);
    if (box.icon == Box::Icon::Error) {
        dialogs_->error(title, text);
    } else {
        dialogs_->inform(title, text);
    }
    // A box with only an OK button cannot be refused, so it counts as agreed.
    return true;
}

std::optional<std::string> QtStationView::chooseOpenFile(const std::vector<std::string>& filters) {
    auto path = dialogs_->chooseOpenFile(qtList(filters));
    // Passes a cancelled choice on as nullopt, so the caller need not test for an empty path.
    if (!path) return std::nullopt;
    return path->toStdString();
}

std::optional<std::string> QtStationView::chooseSaveFile(const std::vector<std::string>& filters) {
    auto path = dialogs_->chooseSaveFile(qtList(filters));
    if (!path) return std::nullopt;
    return path->toStdString();
}

std::optional<EfuseDialogAnswer> QtStationView::editEfuseSettings(const EfuseDialogFields& fields) {
    // Lives on the stack until the method returns, so its entries can still be read after the
    // dialog has closed.
    EfuseFrame frame(window.get(), fields);
    dialogs_->runModal(frame);
    // Anything but acceptance, such as closing the dialog, discards the edits.
    if (frame.result() != QDialog::Accepted) return std::nullopt;
    return EfuseDialogAnswer{frame.mac2Entry->text().toStdString(),
                             frame.swdEntry->text().toStdString()};
}

}  // namespace zn417
