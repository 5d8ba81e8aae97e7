// The configuration and burn-mode frames: file choosers, baud rate, the
// setting-bound check boxes, the burn mode and the eFuse buttons' states.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "store/console.h"
#include "store/decimal_text.h"
#include "ui/gui.h"
#include "ui/operator_dialogs.h"

namespace zn417 {

namespace {

// The cast is unchecked, so the frame must already carry a QGridLayout. Any other layout, or none,
// makes the returned reference invalid.
QGridLayout& gridOf(QGroupBox* frame) {
    return *static_cast<QGridLayout*>(frame->layout());
}

// Measured with the widget's own font, so a width of 45 means room for 45 zeros in whatever font
// the entry uses, not a fixed number of pixels.
int charsWide(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

}  // namespace

void GUI::create_configure_frame() {
    auto* frame = addFrame("配置选项", 5);
    auto& grid = gridOf(frame);
    // Created in the order in which the keyboard focus moves through them.
    auto* imageLabel = new QLabel("选择固件: ", frame);
    // The entry only mirrors SetFWPath. processImageOpenButten changes the text and the setting
    // together, and processStartDownload reads the setting, not this text.
    ImagePathEntry =
        new QLineEdit(QString::fromStdString(ToolCfg.ReadCfgByName("SetFWPath")), frame);
    ImagePathEntry->setMinimumWidth(charsWide(ImagePathEntry, 45));
    ImagePathEntry->setAccessibleName("firmware path");
    ImagePathEntry->setReadOnly(true);  // the chooser sets it; typing would be ignored
    ImageOpenButton = new QPushButton("选择固件...", frame);
    auto* keyLabel = new QLabel("公钥路径: ", frame);
    SecurityKeyPathEntry =
        new QLineEdit(QString::fromStdString(ToolCfg.ReadCfgByName("SetSecKeyPath")), frame);
    SecurityKeyPathEntry->setMinimumWidth(charsWide(SecurityKeyPathEntry, 45));
    SecurityKeyPathEntry->setAccessibleName("public key path");
    SecurityKeyPathEntry->setReadOnly(true);
    SecurityKeyOpenButton = new QPushButton("选择公钥...", frame);
    EfuseConfButton = new QPushButton("EfuseConf", frame);
    EfuseWriteButtonText = "写入Efuse";
    EfuseWriteButton = new QPushButton(EfuseWriteButtonText, frame);
    auto* baudLabel = new QLabel("波特率: ", frame);
    BaudrateList = new QComboBox(frame);
    BaudrateList->setEditable(false);
    BaudrateList->setAccessibleName("baud rate");
    const QString stored = QString::fromStdString(ToolCfg.ReadCfgByName("SetBaudrate"));
    const QStringList rates{"9600", "115200", "921600", "1500000"};
    // A rate written into the file by hand is shown (and used) unchanged.
    if (!rates.contains(stored)) BaudrateList->addItem(stored);
    // A hand-written rate has been added first, so it sits at index 0 and moves these down by one:
    // with 460800 stored, 115200 is at index 2 instead of 1.
    BaudrateList->addItems(rates);
    // A list that is not editable ignores a text it does not hold, so this must come after both
    // ways of adding items.
    BaudrateList->setCurrentText(stored);
    // This box places itself in the grid at row 2, column 2, which is why no addWidget follows for
    // it. The handler's return value is what gets stored, so a refused confirmation ends as 0.
    SecurityBootEnable = std::make_unique<KX_CHECKOUTBUTTON>(
        grid, 2, 2, "SetEnableSecBoot", "SecurityBoot", ToolCfg, 0,
        [this](int set_val) { return processSecurityBootEnable(set_val); });
    SecurityBootText = "安全加密...";
    SecurityBootButton = new QPushButton(SecurityBootText, frame);

    grid.addWidget(imageLabel, 0, 0, Qt::AlignCenter);
    grid.addWidget(ImagePathEntry, 0, 1, 1, 3, Qt::AlignLeft);
    grid.addWidget(ImageOpenButton, 0, 4, Qt::AlignLeft);
    grid.addWidget(keyLabel, 1, 0, Qt::AlignCenter);
    grid.addWidget(SecurityKeyPathEntry, 1, 1, 1, 3, Qt::AlignLeft);
    grid.addWidget(SecurityKeyOpenButton, 1, 4, Qt::AlignLeft);
    grid.addWidget(baudLabel, 2, 0, Qt::AlignLeft);
    grid.addWidget(BaudrateList, 2, 1, Qt::AlignLeft);
    grid.addWidget(SecurityBootButton, 2, 4, Qt::AlignLeft);
    grid.addWidget(EfuseConfButton, 3, 2, Qt::AlignLeft);
    grid.addWidget(EfuseWriteButton, 3, 4, Qt::AlignLeft);

    // Each call puts its second widget directly after its first, so the pairs have to be chained
    // in this order. The focus does not follow the grid: the eFuse buttons of row 3 come before
    // the baud rate of row 2.
    QWidget::setTabOrder(ImagePathEntry, ImageOpenButton);
    QWidget::setTabOrder(ImageOpenButton, SecurityKeyPathEntry);
    QWidget::setTabOrder(SecurityKeyPathEntry, SecurityKeyOpenButton);
    QWidget::setTabOrder(SecurityKeyOpenButton, EfuseConfButton);
    QWidget::setTabOrder(EfuseConfButton, EfuseWriteButton);
    QWidget::setTabOrder(EfuseWriteButton, BaudrateList);
    QWidget::setTabOrder(BaudrateList, SecurityBootEnable->CheckButton);
    QWidget::setTabOrder(SecurityBootEnable->CheckButton, SecurityBootButton);

    QObject::connect(ImageOpenButton, &QPushButton::clicked, [this] { processImageOpenButten(); });
    QObject::connect(SecurityKeyOpenButton, &QPushButton::clicked,
                     [this] { processSecurityKeyOpenButten(); });
    // The activated signal comes from the operator's choice only, not from setCurrentText, so
    // filling the list never writes the setting. The text is stored rather than the index, because
    // a hand-written rate shifts the indexes.
    QObject::connect(BaudrateList, &QComboBox::activated, [this](int index) {
        ToolCfg.SetCfgByName("SetBaudrate", BaudrateList->itemText(index).toStdString());
    });
    QObject::connect(SecurityBootButton, &QPushButton::clicked,
                     [this] { processSecurityBootButten(); });
    QObject::connect(EfuseConfButton, &QPushButton::clicked, [this] { proecessEfuseConfigure(); });
    QObject::connect(EfuseWriteButton, &QPushButton::clicked, [this] { proecessEfuseWrite(); });
}

void GUI::create_burn_frame() {
    auto* frame = addFrame("烧录保留区域", 5);
    auto& grid = gridOf(frame);
    const std::string stored = ToolCfg.ReadCfgByName("SetBurnAll");
    // Reduced to 0 or 1, the two button ids used below, so that button(radioValue) always finds a
    // radio. "0" gives 0; "1", "7" and text that does not parse all give 1, since an empty
    // optional is not equal to 0.
    radioValue = parseDecimal(stored) == 0 ? 0 : 1;
    consoleLine("SetBurnAll = " + std::to_string(radioValue));

    BurnModeGroup = new QButtonGroup(frame);
    auto* xip = new QRadioButton("烧录XIP", frame);
    auto* all = new QRadioButton("全部烧录", frame);
    // The ids are the stored values of SetBurnAll themselves, 1 for XIP and 0 for the full burn.
    // The toggle handler saves the id without translating it, so changing an id changes the
    // meaning of existing settings.
    BurnModeGroup->addButton(xip, 1);
    BurnModeGroup->addButton(all, 0);
    // Checked before the signal is connected. Otherwise this first tick would run processBurnAllCb
    // and reach applyLocks while the keep boxes created further down do not exist yet.
    BurnModeGroup->button(radioValue)->setChecked(true);
    grid.addWidget(xip, 0, 0, Qt::AlignCenter);
    grid.addWidget(all, 0, 2, Qt::AlignCenter);
    // The mode follows the radios' state, however it changes.
    QObject::connect(BurnModeGroup, &QButtonGroup::idToggled, [this](int id, bool checked) {
        // One switch gives two signals, one for the radio going off and one for the radio going
        // on. Going from full to XIP reports id 0 unchecked and id 1 checked; only the second may
        // set the mode.
        if (!checked) return;
        radioValue = id;
        processBurnAllCb();
    });

    BurnRF = std::make_unique<KX_CHECKOUTBUTTON>(grid, 1, 0, "SetBurnRf", "保留RF校准", ToolCfg);
    BurnMacAddr =
        std::make_unique<KX_CHECKOUTBUTTON>(grid, 1, 1, "SetBurnMac", "保留MAC地址", ToolCfg);
    BurnRaw =
        std::make_unique<KX_CHECKOUTBUTTON>(grid, 1, 2, "SetBurnRaw", "保留用户数据区", ToolCfg);
}

// Expects radioValue to hold the new mode already. The setting is stored before the locks are
// worked out again, and a later startTrace takes the mode from the setting, not from radioValue.
void GUI::processBurnAllCb() {
    ToolCfg.SetCfgByName("SetBurnAll", radioValue);
    applyLocks();  // the keep boxes are usable in the full burn only
}

// A cancelled chooser returns no value and leaves both the entry and the setting as they were. The
// file is not examined here; processStartDownload tests that it exists when a burn is started.
void GUI::processImageOpenButten() {
    auto path = dialogs_->chooseOpenFile({"BIN (*.bin)", "All Files (*)"});
    if (!path) {
        consoleLine(" Cancel opening file");
        return;
    }
    ImagePathEntry->setText(*path);
    ToolCfg.SetCfgByName("SetFWPath", path->toStdString());
    consoleLine("do processImageOpenButten");
}

// Works like the image chooser. The key file is not read until processSecurityBootButten is
// pressed, so a wrong file is reported there.
void GUI::processSecurityKeyOpenButten() {
    auto path = dialogs_->chooseOpenFile({"KEY (*.key)", "All Files (*)"});
    if (!path) {
        consoleLine(" Cancel opening Security key file");
        return;
    }
    SecurityKeyPathEntry->setText(*path);
    ToolCfg.SetCfgByName("SetSecKeyPath", path->toStdString());
    consoleLine("do processSecurityKeyOpenButten");
}

// False marks the start of the work and true its end. At the end the box comes first, so the
// button keeps its busy text until inform returns.
void GUI::UpdateSecurityBootButton(bool bEnable) {
    if (bEnable) {
        dialogs_->inform("写入状态", "写入完毕");
        SecurityBootText = "安全加密...";
    } else {
        SecurityBootText = "加密中...";
    }
    SecurityBootButton->setText(SecurityBootText);
    EnableSecurityBootButton(bEnable);
}

// Sets text and usability together, as for SecurityBoot, but shows no box of its own.
void GUI::UpdateEfuseWriteButton(bool bEnable) {
    EfuseWriteButtonText = bEnable ? "写入Efuse" : "写入中...";
    EfuseWriteButton->setText(EfuseWriteButtonText);
    EnableWriteEfuseButton(bEnable);
}

// Leaves the text alone, so other flows can use it too: a read-back that fails to start enables
// the button this way without announcing a finished key burn.
void GUI::EnableSecurityBootButton(bool bEnable) {
    SecurityBootButton->setEnabled(bEnable);
}

void GUI::EnableWriteEfuseButton(bool bEnable) {
    EfuseWriteButton->setEnabled(bEnable);
}

}  // namespace zn417
