#include "ui/counter_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>

namespace zn417 {

namespace {

// The label's text is its value: read as a number, not as a caption.
class CounterAccessible : public QAccessibleWidget {
  public:
    explicit CounterAccessible(CounterLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText), label_(label) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return label_->text();
        if (t == QAccessible::Description) return label_->toolTip();
        return QAccessibleWidget::text(t);
    }

  private:
    CounterLabel* label_;
};

// The label has no meta object of its own, so it is recognised by its type.
QAccessibleInterface* counterAccessibleFactory(const QString& /*className*/, QObject* object) {
    if (auto* label = dynamic_cast<CounterLabel*>(object)) return new CounterAccessible(label);
    return nullptr;
}

}  // namespace

CounterLabel::CounterLabel(QWidget* parent, const QColor& colour, const QString& name,
                           const QString& tip)
    : QLabel(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(counterAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setFrameStyle(QFrame::Box | QFrame::Raised);  // a ridge
    setLineWidth(1);
    setMidLineWidth(1);
    setAlignment(Qt::AlignCenter);
    setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 8 + 8);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
    setAccessibleName(name);
    setToolTip(tip);
}

void CounterLabel::showCount(std::int64_t count) {
    setText(QString::number(count));
    QAccessibleValueChangeEvent event(this, text());
    QAccessible::updateAccessibility(&event);
}

}  // namespace zn417
