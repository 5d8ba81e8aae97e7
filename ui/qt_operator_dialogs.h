#pragma once
// The real boxes and choosers: QMessageBox and QFileDialog, modal over the window.
#include <QMessageBox>
#include <memory>

#include "ui/operator_dialogs.h"

class QWidget;

namespace zn417 {

class QtOperatorDialogs : public OperatorDialogs {
  public:
    enum class BoxKind { Error, Information, Warning, Question };

    explicit QtOperatorDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    void error(const QString& title, const QString& text) override;
    void inform(const QString& title, const QString& text) override;
    bool ask(AskKind kind, const QString& title, const QString& text) override;
    std::optional<QString> chooseOpenFile(const QStringList& filters) override;
    std::optional<QString> chooseSaveFile(const QStringList& filters) override;
    void runModal(QDialog& dialog) override;

    // The box as it is shown (also for screenshots of the boxes).
    static std::unique_ptr<QMessageBox> makeBox(BoxKind kind, const QString& title,
                                                const QString& text, QWidget* parent);

  private:
    QWidget* parent_;
};

}  // namespace zn417
