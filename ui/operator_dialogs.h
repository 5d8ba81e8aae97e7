#pragma once
// Every box and file chooser of the window goes through this interface: the
// window runs them on the UI thread only, and tests answer them without real
// dialogs or timers.
#include <QString>
#include <QStringList>
#include <optional>

class QDialog;

namespace zn417 {

class OperatorDialogs {
  public:
    enum class AskKind { Warning, Question };

    virtual ~OperatorDialogs() = default;

    virtual void error(const QString& title, const QString& text) = 0;
    virtual void inform(const QString& title, const QString& text) = 0;
    // A yes/no box; true for yes.
    virtual bool ask(AskKind kind, const QString& title, const QString& text) = 0;
    // filters: "BIN (*.bin)", "All Files (*)", ... in the order shown. No value on cancel.
    virtual std::optional<QString> chooseOpenFile(const QStringList& filters) = 0;
    virtual std::optional<QString> chooseSaveFile(const QStringList& filters) = 0;
    // Runs a modal dialog of the window (the eFuse settings) until it closes.
    virtual void runModal(QDialog& dialog) = 0;
};

}  // namespace zn417
