/*
 * Checks a progress bar widget by rendering it to an image and reading single pixels, and by
 * asking for its state text and accessibility data. A table drives the geometry test: each row
 * makes one draw call on its own canvas, then the outline, the fill and the column after the fill
 * are compared. The other tests make several calls on one canvas to see which state survives, and
 * query the accessible interface.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>

#include "ui/progress_canvas.h"

namespace zn417::test {
namespace {

QImage drawn(ProgressCanvas& canvas) {
    // grab() renders the widget without showing it; the fixed coordinates used below need one
    // image pixel per widget pixel.
    return canvas.grab().toImage();
}

// The fill colour inside the bar at column x (the middle line, away from the outline).
QColor fillAt(const QImage& image, int x) {
    return image.pixelColor(x, 11);
}

struct Drawing {
    const char* what;
    std::function<void(ProgressCanvas&)> draw;
    // Not compared when lastFilledX is -1.
    QColor fill;
    int lastFilledX;  // the fill reaches up to this column; -1: nothing filled
};

TEST(ProgressCanvas, DrawsTwoPixelsAPercentFromTheLeftCorner) {
    const std::vector<Drawing> table = {
        {"progress 10", [](ProgressCanvas& c) { c.drawProgress(10); }, Qt::blue, 19},
        {"progress 90", [](ProgressCanvas& c) { c.drawProgress(90); }, Qt::blue, 179},
        {"progress 5", [](ProgressCanvas& c) { c.drawProgress(5); }, Qt::white, -1},
        {"progress 95", [](ProgressCanvas& c) { c.drawProgress(95); }, Qt::white, -1},
        // A failure is red over the whole bar, whatever it reached.
        {"error 35", [](ProgressCanvas& c) { c.drawError(35); }, Qt::red, 198},
        {"error 0", [](ProgressCanvas& c) { c.drawError(0); }, Qt::red, 198},
        {"finish", [](ProgressCanvas& c) { c.drawFinish(); }, Qt::green, 198},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // A new canvas per row, so the ignored values 5 and 95 meet a blank bar, not the previous
        // row's fill.
        ProgressCanvas canvas;
        ASSERT_EQ(canvas.size(), QSize(200, 22));
        row.draw(canvas);
        QImage image = drawn(canvas);
        // The whole outline lies inside the canvas, also for an empty or full bar.
        EXPECT_EQ(image.pixelColor(10, 2), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(10, 21), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(2, 11), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(199, 11), QColor(Qt::black));
        if (row.lastFilledX < 0) {
            for (int x = 3; x < 199; ++x) {
                ASSERT_EQ(fillAt(image, x), QColor(Qt::white)) << x;
            }
            continue;
        }
        EXPECT_EQ(fillAt(image, 3), row.fill);
        EXPECT_EQ(fillAt(image, row.lastFilledX), row.fill);
        // A black edge closes the fill: 10 percent fills up to column 19, has its edge at 20 and
        // is white from 21.
        EXPECT_EQ(fillAt(image, row.lastFilledX + 1), QColor(Qt::black));
        // A full bar ends at 198 with the outline at 199, so column 200 would lie outside the
        // image.
        if (row.lastFilledX + 2 < 199) {
            EXPECT_EQ(fillAt(image, row.lastFilledX + 2), QColor(Qt::white));
        }
    }
}

TEST(ProgressCanvas, ValuesOutsideTenToNinetyKeepTheLastDrawing) {
    ProgressCanvas canvas;
    canvas.drawProgress(40);
    canvas.drawProgress(95);
    canvas.drawProgress(5);
    EXPECT_EQ(canvas.stateText(), "40%");
    // Column 79 is the last blue one at 40 percent (2 * 40 - 1), so a shorter bar would show here.
    EXPECT_EQ(fillAt(drawn(canvas), 79), QColor(Qt::blue));
    canvas.drawEmpty();
    EXPECT_EQ(fillAt(drawn(canvas), 79), QColor(Qt::white));
}

TEST(ProgressCanvas, ScreenReadersReadStateAndPercentage) {
    ProgressCanvas canvas;
    canvas.setAccessibleName("COM3 progress");
    canvas.drawError(35);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&canvas);
    // Fatal, because the checks below dereference the pointer.
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::ProgressBar);
    EXPECT_EQ(face->text(QAccessible::Name), "COM3 progress");
    EXPECT_EQ(face->text(QAccessible::Value), "failed at 35%");
}

}  // namespace
}  // namespace zn417::test
