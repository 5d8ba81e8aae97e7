#include "ui/efuse_frame.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "efuse/efuse_settings.h"

namespace zn417 {

namespace {

int charsWide(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 12;
}

}  // namespace

EfuseFrame::EfuseFrame(QWidget* master, EfuseCtrl& efuseCtrl, ErrorBox box)
    : QDialog(master), ctrl(efuseCtrl), box_(std::move(box)) {
    setWindowTitle("Efuse Write");
    if (QFileInfo::exists("tool.ico")) setWindowIcon(QIcon("tool.ico"));
    setModal(true);

    const EfuseFrameEntries entries = prepareEfuseFrame(ctrl);  // also clears SWD_KEY
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(6);
    grid->setContentsMargins(10, 6, 10, 6);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    mac2Entry = new QLineEdit(QString::fromStdString(entries.mac2Var), this);
    mac2Entry->setEnabled(entries.mac2Editable);
    mac2Entry->setFixedWidth(charsWide(mac2Entry, 17));
    mac2Entry->setAccessibleName("WiFi MAC2");
    swdEntry = new QLineEdit(QString::fromStdString(entries.swdVar), this);
    swdEntry->setEnabled(entries.swdEditable);
    swdEntry->setFixedWidth(charsWide(swdEntry, 35));
    swdEntry->setAccessibleName("SWD Key1");
    okButton = new QPushButton("Ok", this);
    okButton->setFixedWidth(charsWide(okButton, 10));
    cancelButton = new QPushButton("Cancel", this);
    cancelButton->setFixedWidth(charsWide(cancelButton, 10));

    grid->addWidget(new QLabel("WiFi MAC2:", this), 0, 0, Qt::AlignRight);
    grid->addWidget(mac2Entry, 0, 2, Qt::AlignLeft);
    grid->addWidget(new QLabel("SWD Key1:", this), 1, 0, Qt::AlignRight);
    grid->addWidget(swdEntry, 1, 2, Qt::AlignLeft);
    grid->setRowMinimumHeight(2, 6);
    grid->addWidget(okButton, 3, 0, Qt::AlignRight);
    grid->addWidget(cancelButton, 3, 2, Qt::AlignLeft);

    QObject::connect(okButton, &QPushButton::clicked, [this] { saveSetting(); });
    QObject::connect(cancelButton, &QPushButton::clicked, [this] { reject(); });
}

void EfuseFrame::saveSetting() {
    // Only the fields the chip can still take are read: a disabled field holds a
    // note ("... written"), never a value.
    if (!mac2Entry->isEnabled() && !swdEntry->isEnabled()) {
        if (box_) box_("Error", "MAC2 and SWD Key1 are already written: nothing left to write");
        reject();
        return;
    }
    const std::string mac2 =
        mac2Entry->isEnabled() ? mac2Entry->text().toStdString() : std::string(kMac2Blank);
    const std::string swd =
        swdEntry->isEnabled() ? swdEntry->text().toStdString() : std::string(kSwdBlank);
    // The checks and the storing; a text that is refused leaves its field as
    // read, and the dialog closes in every case.
    zn417::saveSetting(ctrl, mac2, swd, box_);
    accept();
}

}  // namespace zn417
