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
    QString chosen = chosenPort();
    QSignalBlocker quiet(this);
    clear();
    // The entry shows what the port is; its data is the name the row takes.
    for (const auto& entry : lister_())
        addItem(QString::fromStdString(entry.text), QString::fromStdString(entry.name));
    setCurrentIndex(chosen.isEmpty() ? -1 : findPort(chosen));
}

QString PortComboBox::chosenPort() const {
    return currentData().toString();
}

int PortComboBox::findPort(const QString& name) const {
    return findData(name);
}

void PortComboBox::showPopup() {
    refresh();
    QComboBox::showPopup();
}

}  // namespace zn417
