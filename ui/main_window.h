#pragma once
// The top-level window: a plain widget whose close request asks the window's close
// handler, and closes only when it agrees.
#include <QCloseEvent>
#include <QWidget>
#include <functional>

namespace zn417 {

class MainWindow : public QWidget {
  public:
    std::function<bool()> onClose;

  protected:
    void closeEvent(QCloseEvent* event) override {
        if (onClose && !onClose()) {
            event->ignore();
            return;
        }
        event->accept();
    }
};

}  // namespace zn417
