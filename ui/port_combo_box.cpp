/*
 * Fills a drop-down list with the names a supplied function returns, and does so again before each
 * popup, with signals blocked so that a refill is not taken for a choice.
 */
#include "ui/port_combo_box.h"

namespace zn417 {

PortComboBox::PortComboBox(Lister lister, QWidget* parent)
    : QComboBox(parent), lister_(std::move(lister)) {
    setEditable(false);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    refresh();
    setCurrentIndex(-1);
}

void PortComboBox::refresh() {
    QString chosen = currentText();
    QSignalBlocker quiet(this);
    clear();
    for (const auto& name : lister_()) addItem(QString::fromStdString(name));
    // A name no longer listed gives -1 from findText, which leaves nothing selected.
    setCurrentIndex(chosen.isEmpty() ? -1 : findText(chosen));
}

void PortComboBox::showPopup() {
    refresh();
    QComboBox::showPopup();
}

}  // namespace zn417
