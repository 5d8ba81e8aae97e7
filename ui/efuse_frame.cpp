/*
 * Builds a modal form with two text entries, each filled from the given fields and locked when its
 * field may not be edited. It checks and stores nothing itself: the buttons only end the dialog
 * with a result, and the entries are left for the caller to read.
 */
#include "ui/efuse_frame.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace zn417 {

namespace {

// Sizes a widget by its own font: with digits 8 pixels wide, 17 characters give 17 * 8 + 12 = 148
// pixels, the 12 being room beyond the text.
int entryWidthOf(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 12;
}

}  // namespace

EfuseFrame::EfuseFrame(QWidget* master, const EfuseDialogFields& fields) : QDialog(master) {
    setWindowTitle("Efuse Write");
    if (QFileInfo::exists("tool.ico")) setWindowIcon(QIcon("tool.ico"));
    setModal(true);

    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(6);
    grid->setContentsMargins(10, 6, 10, 6);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    mac2Entry = new QLineEdit(QString::fromStdString(fields.mac2), this);
    mac2Entry->setEnabled(fields.mac2Editable);
    mac2Entry->setFixedWidth(entryWidthOf(mac2Entry, 17));
    mac2Entry->setAccessibleName("WiFi MAC2");
    swdEntry = new QLineEdit(QString::fromStdString(fields.swdKey), this);
    swdEntry->setEnabled(fields.swdEditable);
    swdEntry->setFixedWidth(entryWidthOf(swdEntry, 35));
    swdEntry->setAccessibleName("SWD Key1");
    okButton = new QPushButton("Ok", this);
    okButton->setFixedWidth(entryWidthOf(okButton, 10));
    cancelButton = new QPushButton("Cancel", this);
    cancelButton->setFixedWidth(entryWidthOf(cancelButton, 10));

    grid->addWidget(new QLabel("WiFi MAC2:", this), 0, 0, Qt::AlignRight);
    grid->addWidget(mac2Entry, 0, 2, Qt::AlignLeft);
    grid->addWidget(new QLabel("SWD Key1:", this), 1, 0, Qt::AlignRight);
    grid->addWidget(swdEntry, 1, 2, Qt::AlignLeft);
    grid->setRowMinimumHeight(2, 6);
    grid->addWidget(okButton, 3, 0, Qt::AlignRight);
    grid->addWidget(cancelButton, 3, 2, Qt::AlignLeft);

    // accept() and reject() hide the dialog and set its result without destroying it, so the
    // entries' text can still be read afterwards.
    QObject::connect(okButton, &QPushButton::clicked, [this] { accept(); });
    QObject::connect(cancelButton, &QPushButton::clicked, [this] { reject(); });
}

}  // namespace zn417
