#include "ui/progress_canvas.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <algorithm>

namespace zn417 {

namespace {

// Gives the canvas the role of a progress bar and its state as its value.
class CanvasAccessible : public QAccessibleWidget {
  public:
    explicit CanvasAccessible(ProgressCanvas* canvas)
        : QAccessibleWidget(canvas, QAccessible::ProgressBar), canvas_(canvas) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return canvas_->stateText();
        return QAccessibleWidget::text(t);
    }

  private:
    ProgressCanvas* canvas_;
};

// The canvas has no meta object of its own, so it is recognised by its type.
QAccessibleInterface* canvasAccessibleFactory(const QString& /*className*/, QObject* object) {
    if (auto* canvas = dynamic_cast<ProgressCanvas*>(object)) return new CanvasAccessible(canvas);
    return nullptr;
}

}  // namespace

ProgressCanvas::ProgressCanvas(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(canvasAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setFixedSize(kWidth, kHeight);
}

void ProgressCanvas::drawEmpty() {
    show(State::Empty, 0);
}

void ProgressCanvas::drawProgress(int val) {
    if (val < 10 || val > 90) return;
    show(State::Progress, val);
}

void ProgressCanvas::drawError(int val) {
    show(State::Error, val);
}

void ProgressCanvas::drawFinish() {
    show(State::Finish, 100);
}

QString ProgressCanvas::stateText() const {
    switch (state_) {
        case State::Empty:
            return "empty";
        case State::Progress:
            return QString("%1%").arg(value_);
        case State::Error:
            return QString("failed at %1%").arg(value_);
        case State::Finish:
            return "done";
    }
    return {};
}

void ProgressCanvas::show(State state, int value) {
    state_ = state;
    value_ = value;
    update();
    QAccessibleValueChangeEvent event(this, stateText());
    QAccessible::updateAccessibility(&event);
}

void ProgressCanvas::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(Qt::black);
    // A rectangle from corner (2, 2) to corner (x2, 22) with a thin outline. The
    // outline is drawn on the corner pixels, so the far corner is held to the
    // canvas's last pixel: a full or empty bar shows all four edges.
    auto rectangle = [&](int x2, const QColor& fill) {
        painter.setBrush(fill);
        painter.drawRect(2, 2, std::max(0, std::min(x2, kWidth - 1) - 2), kHeight - 1 - 2);
    };
    rectangle(kWidth, Qt::white);
    switch (state_) {
        case State::Empty:
            break;
        case State::Progress:
            rectangle(2 * value_, Qt::blue);
            break;
        case State::Error:  // red over the whole bar, whatever it reached
            rectangle(kWidth, Qt::red);
            break;
        case State::Finish:
            rectangle(kWidth, Qt::green);
            break;
    }
}

}  // namespace zn417
