#pragma once
// The top-level window: a plain widget whose close request runs the window's
// close handler.
#include <QCloseEvent>
#include <QWidget>
#include <functional>

namespace zn417 {

class MainWindow : public QWidget {
  public:
    std::function<void()> onClose;

  protected:
    void closeEvent(QCloseEvent* event) override {
        if (onClose) onClose();
        event->accept();
    }
};

}  // namespace zn417
