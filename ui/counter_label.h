#pragma once
// A counter of the statistics frame: a coloured label showing a count, whose
// accessible value is that count, so that a screen reader reads the number.
#include <QLabel>
#include <cstdint>

namespace zn417 {

class CounterLabel : public QLabel {
  public:
    // name: what the count counts (the accessible name); tip: the tooltip.
    CounterLabel(QWidget* parent, const QColor& colour, const QString& name, const QString& tip);

    void showCount(std::int64_t count);
};

}  // namespace zn417
