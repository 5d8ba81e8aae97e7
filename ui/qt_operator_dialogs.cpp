/*
 * Puts the operator's messages, questions and file choices on screen through Qt's modal dialogs.
 * The three message methods share makeBox, which picks icon and buttons, and each call blocks
 * until the operator answers. A cancelled file chooser comes back as nullopt, never as an empty
 * path.
 */
#include "ui/qt_operator_dialogs.h"

#include <QDialog>
#include <QFileDialog>

namespace zn417 {

std::unique_ptr<QMessageBox> QtOperatorDialogs::makeBox(BoxKind kind, const QString& title,
                                                        const QString& text, QWidget* parent) {
    auto icon = QMessageBox::Information;
    auto buttons = QMessageBox::StandardButtons(QMessageBox::Ok);
    switch (kind) {
        case BoxKind::Error:
            icon = QMessageBox::Critical;
            break;
        case BoxKind::Information:
            break;
        case BoxKind::Warning:
            icon = QMessageBox::Warning;
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
        case BoxKind::Question:
            icon = QMessageBox::Question;
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
    }
    auto box = std::make_unique<QMessageBox>(icon, title, text, buttons, parent);
    // Boxes with a choice start on No, so a stray Enter does not confirm.
    if (buttons != QMessageBox::Ok) box->setDefaultButton(QMessageBox::No);
    return box;
}

void QtOperatorDialogs::error(const QString& title, const QString& text) {
    makeBox(BoxKind::Error, title, text, parent_)->exec();
}

void QtOperatorDialogs::inform(const QString& title, const QString& text) {
    makeBox(BoxKind::Information, title, text, parent_)->exec();
}

bool QtOperatorDialogs::ask(AskKind kind, const QString& title, const QString& text) {
    auto box = makeBox(kind == AskKind::Warning ? BoxKind::Warning : BoxKind::Question, title, text,
                       parent_);
    // Closing the box without a choice counts as No, the same as pressing it.
    return box->exec() == QMessageBox::Yes;
}

std::optional<QString> QtOperatorDialogs::chooseOpenFile(const QStringList& filters) {
    // Qt expects the filters in one string separated by ";;", so "A (*.a)" and "B (*.b)" become "A
    // (*.a);;B (*.b)".
    QString path = QFileDialog::getOpenFileName(parent_, QString(), QString(), filters.join(";;"));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> QtOperatorDialogs::chooseSaveFile(const QStringList& filters) {
    QString path = QFileDialog::getSaveFileName(parent_, QString(), QString(), filters.join(";;"));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

void QtOperatorDialogs::runModal(QDialog& dialog) {
    // The result stays in the dialog object, where the caller reads it.
    dialog.exec();
}

}  // namespace zn417
