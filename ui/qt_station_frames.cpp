// The four frames of the window and their layout: configuration, burn mode, the
// eight port rows and the statistics. Values, states and captions come from the
// operator layer through showControls.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <type_traits>

#include "ui/counter_label.h"
#include "ui/main_window.h"
#include "ui/port_combo_box.h"
#include "ui/progress_canvas.h"
#include "ui/qt_station_view.h"

namespace zn417 {

namespace {

// The cast is unchecked: it holds because addFrame gives each group box a QGridLayout. Pass only
// frames made there.
QGridLayout& gridOf(QGroupBox* frame) {
    return *static_cast<QGridLayout*>(frame->layout());
}

// Measures in widths of the digit 0 in the widget's own font, so sizes follow the font: at 8
// pixels a digit, 45 characters give 360 pixels.
int charsWide(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

// The status text's width; longer reasons are cut short there and shown whole as
// the tooltip.
constexpr int kStatusChars = 32;

// A button's caption from the table; entries and lists are created empty.
template <class Widget>
Widget* created(const char* text, QWidget* parent) {
    auto* widget = new Widget(parent);
    if constexpr (std::is_base_of_v<QAbstractButton, Widget>)
        widget->setText(QString::fromUtf8(text));
    return widget;
}

}  // namespace

template <class Widget>
Widget* QtStationView::add(ControlId id, QWidget* parent) {
    auto* widget = created<Widget>(controlSpec(id).text, parent);
    controls_[indexOf(id)] = widget;
    return widget;
}

template <class Widget>
Widget* QtStationView::add(QtPortRow& row, RowControlId id, QWidget* parent) {
    auto* widget = created<Widget>(rowControlSpec(id).text, parent);
    row.controls[indexOf(id)] = widget;
    return widget;
}

void QtStationView::create_configure_frame() {
    auto* frame = addFrame("配置选项", 5);
    auto& grid = gridOf(frame);
    // Created in the order in which the keyboard focus moves through them.
    auto* imageLabel = new QLabel("选择固件: ", frame);
    ImagePathEntry = add<QLineEdit>(ControlId::ImagePath, frame);
    ImagePathEntry->setMinimumWidth(charsWide(ImagePathEntry, 45));
    ImagePathEntry->setAccessibleName("firmware path");
    ImagePathEntry->setReadOnly(true);  // the chooser sets it; typing would be ignored
    ImageOpenButton = add<QPushButton>(ControlId::ImageOpen, frame);
    auto* keyLabel = new QLabel("公钥路径: ", frame);
    SecurityKeyPathEntry = add<QLineEdit>(ControlId::KeyPath, frame);
    SecurityKeyPathEntry->setMinimumWidth(charsWide(SecurityKeyPathEntry, 45));
    SecurityKeyPathEntry->setAccessibleName("public key path");
    SecurityKeyPathEntry->setReadOnly(true);
    SecurityKeyOpenButton = add<QPushButton>(ControlId::KeyOpen, frame);
    EfuseConfButton = add<QPushButton>(ControlId::EfuseConf, frame);
    EfuseWriteButton = add<QPushButton>(ControlId::EfuseWrite, frame);
    auto* baudLabel = new QLabel("波特率: ", frame);
    BaudrateList = add<QComboBox>(ControlId::BaudRate, frame);
    BaudrateList->setEditable(false);
    BaudrateList->setAccessibleName("baud rate");
    SecurityBootEnable = add<QCheckBox>(ControlId::SecurityBoot, frame);
    SecurityBootButton = add<QPushButton>(ControlId::SecurityBootButton, frame);

    grid.addWidget(imageLabel, 0, 0, Qt::AlignCenter);
    grid.addWidget(ImagePathEntry, 0, 1, 1, 3, Qt::AlignLeft);
    grid.addWidget(ImageOpenButton, 0, 4, Qt::AlignLeft);
    grid.addWidget(keyLabel, 1, 0, Qt::AlignCenter);
    grid.addWidget(SecurityKeyPathEntry, 1, 1, 1, 3, Qt::AlignLeft);
    grid.addWidget(SecurityKeyOpenButton, 1, 4, Qt::AlignLeft);
    grid.addWidget(baudLabel, 2, 0, Qt::AlignLeft);
    grid.addWidget(BaudrateList, 2, 1, Qt::AlignLeft);
    grid.addWidget(SecurityBootEnable, 2, 2, Qt::AlignLeft);
    grid.addWidget(SecurityBootButton, 2, 4, Qt::AlignLeft);
    grid.addWidget(EfuseConfButton, 3, 2, Qt::AlignLeft);
    grid.addWidget(EfuseWriteButton, 3, 4, Qt::AlignLeft);

    QWidget::setTabOrder(ImagePathEntry, ImageOpenButton);
    QWidget::setTabOrder(ImageOpenButton, SecurityKeyPathEntry);
    QWidget::setTabOrder(SecurityKeyPathEntry, SecurityKeyOpenButton);
    QWidget::setTabOrder(SecurityKeyOpenButton, EfuseConfButton);
    QWidget::setTabOrder(EfuseConfButton, EfuseWriteButton);
    QWidget::setTabOrder(EfuseWriteButton, BaudrateList);
    QWidget::setTabOrder(BaudrateList, SecurityBootEnable);
    QWidget::setTabOrder(SecurityBootEnable, SecurityBootButton);
}

void QtStationView::create_burn_frame() {
    auto* frame = addFrame("烧录保留区域", 5);
    auto& grid = gridOf(frame);
    BurnModeGroup = new QButtonGroup(frame);
    auto* xip = add<QRadioButton>(ControlId::BurnXip, frame);
    auto* all = add<QRadioButton>(ControlId::BurnAll, frame);
    // The group's ids are the burn modes.
    BurnModeGroup->addButton(xip, controlSpec(ControlId::BurnXip).mode);
    BurnModeGroup->addButton(all, controlSpec(ControlId::BurnAll).mode);
    grid.addWidget(xip, 0, 0, Qt::AlignCenter);
    grid.addWidget(all, 0, 2, Qt::AlignCenter);
    BurnRF = add<QCheckBox>(ControlId::KeepRf, frame);
    BurnMacAddr = add<QCheckBox>(ControlId::KeepMac, frame);
    BurnRaw = add<QCheckBox>(ControlId::KeepRaw, frame);
    grid.addWidget(BurnRF, 1, 0, Qt::AlignLeft);
    grid.addWidget(BurnMacAddr, 1, 1, Qt::AlignLeft);
    grid.addWidget(BurnRaw, 1, 2, Qt::AlignLeft);
    ContinueBurn = add<QCheckBox>(ControlId::ContinueBurn, frame);
    grid.addWidget(ContinueBurn, 2, 0, Qt::AlignLeft);
}

void QtStationView::crate_uart_frame() {
    auto* frame = addFrame("烧录区域", 10);
    auto& grid = gridOf(frame);
    grid.setColumnStretch(5, 1);
    for (int i = 0; i < GUI::UART_NUM; ++i) {
        const QString name = QString("COM%1").arg(i + 1);
        QtPortRow row;
        auto* label = new QLabel(QString("%1: ").arg(name), frame);
        // The layer is asked for the list each time it drops down (none before it exists).
        row.comboCOM = new PortComboBox(
            [this] { return gui_ ? gui_->portEntries() : std::vector<PortEntry>{}; }, frame);
        row.controls[indexOf(RowControlId::PortList)] = row.comboCOM;
        row.comboCOM->setAccessibleName(name + " port");
        row.OpenUartButton = add<QPushButton>(row, RowControlId::Open, frame);
        row.OpenUartButton->setAccessibleDescription(name);
        row.DownloadProgressbar = new ProgressCanvas(frame);
        row.DownloadProgressbar->setAccessibleName(name + " progress");
        row.ReadBackButton = add<QPushButton>(row, RowControlId::Read, frame);
        row.ReadBackButton->setAccessibleDescription(name);
        row.StatusLabel = new QLabel(frame);
        row.StatusLabel->setFixedWidth(charsWide(row.StatusLabel, kStatusChars));
        row.StatusLabel->setAccessibleName(name + " status");

        grid.addWidget(label, i, 0);
        grid.addWidget(row.comboCOM, i, 1);
        grid.addWidget(row.OpenUartButton, i, 2, Qt::AlignLeft);
        grid.addWidget(row.DownloadProgressbar, i, 3, Qt::AlignLeft);
        grid.addWidget(row.ReadBackButton, i, 4, Qt::AlignLeft);
        grid.addWidget(row.StatusLabel, i, 5, Qt::AlignLeft);
        rows.push_back(row);
    }
}

void QtStationView::create_statistics_frame() {
    auto* frame = addFrame("统计区域", 3);
    auto& grid = gridOf(frame);
    StartDownloadButton = add<QPushButton>(ControlId::Start, frame);
    QFont DownloadFT = StartDownloadButton->font();
    DownloadFT.setPointSize(20);
    StartDownloadButton->setFont(DownloadFT);
    const QFontMetrics metrics(DownloadFT);
    StartDownloadButton->setFixedSize(metrics.horizontalAdvance(QLatin1Char('0')) * 38,
                                      metrics.lineSpacing() * 2 + 8);
    grid.addWidget(StartDownloadButton, 0, 0, 1, 8, Qt::AlignLeft);
    grid.setRowMinimumHeight(1, 2);

    BurnSuccessLabel = new CounterLabel(frame, Qt::green, "successful burns", "烧录成功次数");
    BurnFailLabel = new CounterLabel(frame, Qt::red, "failed burns", "烧录失败次数");
    ResetButton = add<QPushButton>(ControlId::Clear, frame);
    grid.addWidget(BurnSuccessLabel, 2, 0, Qt::AlignLeft);
    grid.addWidget(BurnFailLabel, 2, 1, Qt::AlignLeft);
    grid.addWidget(ResetButton, 2, 2, Qt::AlignLeft);
    DatabaseLabel = new QLabel(frame);
    DatabaseLabel->setObjectName("DatabaseLabel");
    grid.addWidget(DatabaseLabel, 2, 3, 1, 5, Qt::AlignLeft);
    grid.setColumnStretch(7, 1);
}

}  // namespace zn417
