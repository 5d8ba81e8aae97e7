#pragma once
// A port's progress bar: a 200 x 22 canvas on which the bar is drawn as
// rectangles, 2 pixels a percent, from (2, 2). Blue shows progress (10 to 90
// only), red a failure (over the whole bar, so that a failed row is seen at a
// glance whatever it reached), green a success; the empty bar is white.
#include <QWidget>

namespace zn417 {

class ProgressCanvas : public QWidget {
  public:
    enum class State { Empty, Progress, Error, Finish };

    static constexpr int kWidth = 200;
    static constexpr int kHeight = 22;

    explicit ProgressCanvas(QWidget* parent = nullptr);

    void drawEmpty();
    // Values below 10 and above 90 leave the bar as it is.
    void drawProgress(int val);
    void drawError(int val);
    void drawFinish();

    State state() const { return state_; }
    int value() const { return value_; }
    // "empty", "45%", "failed at 35%", "done": what screen readers read.
    QString stateText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void show(State state, int value);

    State state_ = State::Empty;
    int value_ = 0;
};

}  // namespace zn417
