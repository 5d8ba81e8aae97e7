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

void showState(QWidget* widget, const ControlState& state) {
    widget->setEnabled(state.enabled);
}

void showButton(QPushButton* button, const ControlState& state) {
    button->setEnabled(state.enabled);
    button->setText(QString::fromStdString(state.caption));
}

void showCheck(QCheckBox* box, const CheckState& state) {
    const QSignalBlocker quiet(box);
    box->setChecked(state.checked);
    box->setEnabled(state.enabled);
}

void showText(QLineEdit* entry, const std::string& text) {
    const QString shown = QString::fromStdString(text);
    if (entry->text() != shown) entry->setText(shown);
}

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
    if (dialogs != nullptr) {
        dialogs_ = dialogs;
    } else {
        ownDialogs_ = std::make_unique<QtOperatorDialogs>(window.get());
        dialogs_ = ownDialogs_.get();
    }
    if (QFileInfo::exists("tool.ico")) window->setWindowIcon(QIcon("tool.ico"));
    window->setWindowTitle(QString("ZN417 Download Tool ") + GUI::TOO_VERSION);

    frames_ = new QVBoxLayout(window.get());
    frames_->setContentsMargins(5, 5, 5, 5);
    frames_->setSpacing(4);
    // Not resizable: the window takes exactly the size of its content.
    frames_->setSizeConstraint(QLayout::SetFixedSize);

    create_configure_frame();
    create_burn_frame();
    crate_uart_frame();
    create_statistics_frame();
    pollTimer_ = new QTimer(window.get());
    pollTimer_->setSingleShot(true);

    gui_ = std::make_unique<GUI>(*this, std::move(options));
    wire();
    // Shown again now that the rows' lists can ask the layer for the ports.
    showControls(gui_->controls());
    pollTimer_->start(GUI::kPollMs);
}

QtStationView::~QtStationView() {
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
    gui_->processThreadMsg();
    if (gui_->closed()) pollTimer_->stop();
}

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
    QObject::connect(ImageOpenButton, &QPushButton::clicked,
                     [&gui] { gui.processImageOpenButten(); });
    QObject::connect(SecurityKeyOpenButton, &QPushButton::clicked,
                     [&gui] { gui.processSecurityKeyOpenButten(); });
    QObject::connect(BaudrateList, &QComboBox::activated, [this, &gui](int index) {
        gui.processBaudrateChoice(BaudrateList->itemText(index).toStdString());
    });
    QObject::connect(SecurityBootButton, &QPushButton::clicked,
                     [&gui] { gui.processSecurityBootButten(); });
    QObject::connect(EfuseConfButton, &QPushButton::clicked,
                     [&gui] { gui.proecessEfuseConfigure(); });
    QObject::connect(EfuseWriteButton, &QPushButton::clicked, [&gui] { gui.proecessEfuseWrite(); });
    // Every change of a box's or radio's state (a click, the keyboard, an
    // accessibility action, the program) reaches its setting.
    QObject::connect(BurnModeGroup, &QButtonGroup::idToggled, [&gui](int id, bool checked) {
        if (checked) gui.processBurnModeChoice(id);
    });
    const std::pair<QCheckBox*, KX_CHECKOUTBUTTON*> boxes[] = {
        {SecurityBootEnable, &gui.SecurityBootEnable},
        {BurnRF, &gui.BurnRF},
        {BurnMacAddr, &gui.BurnMacAddr},
        {BurnRaw, &gui.BurnRaw},
        {ContinueBurn, &gui.ContinueBurn}};
    for (auto [box, setting] : boxes)
        QObject::connect(box, &QCheckBox::toggled,
                         [&gui, setting](bool checked) { gui.processKeepBox(*setting, checked); });
    QObject::connect(StartDownloadButton, &QPushButton::clicked,
                     [&gui] { gui.processStartDownload(); });
    QObject::connect(ResetButton, &QPushButton::clicked, [&gui] { gui.processClenRecord(); });
    for (int i = 0; i < GUI::UART_NUM; ++i) wireRow(i);
}

void QtStationView::wireRow(int i) {
    GUI& gui = *gui_;
    QtPortRow& row = rows[static_cast<std::size_t>(i)];
    PortComboBox* combo = row.comboCOM;
    QObject::connect(combo, &QComboBox::currentIndexChanged, [&gui, i, combo](int) {
        gui.processPortChoice(i, combo->chosenPort().toStdString());
    });
    QObject::connect(row.OpenUartButton, &QPushButton::clicked,
                     [&gui, i] { gui.processOpenCloseUartButton(i); });
    QObject::connect(row.ReadBackButton, &QPushButton::clicked,
                     [&gui, i] { gui.proecessReadBackFlash(i); });
}

void QtStationView::showControls(const StationControls& c) {
    showText(ImagePathEntry, c.imagePath);
    showText(SecurityKeyPathEntry, c.keyPath);
    {
        const QSignalBlocker quiet(BaudrateList);
        const QStringList rates = qtList(c.baudRates);
        QStringList listed;
        for (int i = 0; i < BaudrateList->count(); ++i) listed << BaudrateList->itemText(i);
        if (listed != rates) {
            BaudrateList->clear();
            BaudrateList->addItems(rates);
        }
        BaudrateList->setCurrentText(QString::fromStdString(c.baudRate));
    }
    showState(ImageOpenButton, c.imageOpen);
    showState(SecurityKeyOpenButton, c.keyOpen);
    showState(BaudrateList, c.baudList);
    {
        const QSignalBlocker quietGroup(BurnModeGroup);
        for (QAbstractButton* radio : BurnModeGroup->buttons()) {
            const QSignalBlocker quiet(radio);
            radio->setChecked(BurnModeGroup->id(radio) == c.burnMode);
            showState(radio, c.burnModeRadios);
        }
    }
    showCheck(BurnRF, c.keepRf);
    showCheck(BurnMacAddr, c.keepMac);
    showCheck(BurnRaw, c.keepRaw);
    showCheck(ContinueBurn, c.continueBurn);
    showCheck(SecurityBootEnable, c.securityBoot);
    showButton(SecurityBootButton, c.securityBootButton);
    showButton(EfuseConfButton, c.efuseConf);
    showButton(EfuseWriteButton, c.efuseWrite);
    showButton(StartDownloadButton, c.startButton);
    showButton(ResetButton, c.clearButton);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowControls& rc = c.rows[i];
        QtPortRow& row = rows[i];
        const QString port = QString::fromStdString(rc.port);
        if (row.comboCOM->chosenPort() != port) {
            const QSignalBlocker quiet(row.comboCOM);
            if (row.comboCOM->findPort(port) < 0) row.comboCOM->refresh();
            row.comboCOM->setCurrentIndex(row.comboCOM->findPort(port));
        }
        showState(row.comboCOM, rc.portList);
        showButton(row.OpenUartButton, rc.openButton);
        showButton(row.ReadBackButton, rc.readButton);
    }
}

void QtStationView::paintNow() {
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
    palette.setColor(QPalette::WindowText,
                     statusColour(status.tone, window->palette().color(QPalette::WindowText)));
    row.StatusLabel->setPalette(palette);
    row.StatusLabel->setText(
        row.StatusLabel->fontMetrics().elidedText(text, Qt::ElideRight, row.StatusLabel->width()));
    row.StatusLabel->setToolTip(text);
    row.DownloadProgressbar->setToolTip(text);
    row.DownloadProgressbar->setAccessibleDescription(text);
}

bool QtStationView::showBox(const Box& box) {
    const QString title = QString::fromStdString(box.title);
    const QString text = QString::fromStdString(box.text);
    if (box.buttons == Box::Buttons::YesNo)
        return dialogs_->ask(box.icon == Box::Icon::Question ? OperatorDialogs::AskKind::Question
                                                             : OperatorDialogs::AskKind::Warning,
                             title, text);
    if (box.icon == Box::Icon::Error) {
        dialogs_->error(title, text);
    } else {
        dialogs_->inform(title, text);
    }
    return true;
}

std::optional<std::string> QtStationView::chooseOpenFile(const std::vector<std::string>& filters) {
    auto path = dialogs_->chooseOpenFile(qtList(filters));
    if (!path) return std::nullopt;
    return path->toStdString();
}

std::optional<std::string> QtStationView::chooseSaveFile(const std::vector<std::string>& filters) {
    auto path = dialogs_->chooseSaveFile(qtList(filters));
    if (!path) return std::nullopt;
    return path->toStdString();
}

std::optional<EfuseDialogAnswer> QtStationView::editEfuseSettings(const EfuseDialogFields& fields) {
    EfuseFrame frame(window.get(), fields);
    dialogs_->runModal(frame);
    if (frame.result() != QDialog::Accepted) return std::nullopt;
    return EfuseDialogAnswer{frame.mac2Entry->text().toStdString(),
                             frame.swdEntry->text().toStdString()};
}

}  // namespace zn417
