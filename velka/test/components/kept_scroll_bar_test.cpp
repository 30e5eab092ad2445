// The scroll bar laid from kept pictures shows exactly what the style draws for it, whatever
// its orientation, size, range, position and colours, as they change one after another.
#include "components/kept_scroll_bar.hpp"

#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

#include <random>

namespace velka::app {
namespace kept_scroll_bar_test {

// Compares two pictures of the same scroll bar for equality: one painted by the style from an
// option filled with the bar's public values, the other painted by the bar itself. One bar for
// each orientation lives through 60 steps, and a step changes its length, its range and page step,
// its button colour, or nothing. Pictures kept from an earlier state would therefore show up as a
// difference. The generator has a fixed seed, so a failing step comes back on the next run.
QImage styleDrawn(const QScrollBar& bar) {
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = bar.orientation();
    // initFrom knows only a plain widget, so the orientation has to be put into the state flags
    // here as well; styles read this flag besides option.orientation.
    if (bar.orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.upsideDown = bar.invertedAppearance();
    QImage picture(bar.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Both pictures start transparent, so places that nobody
    // paints compare as equal.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    bar.style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, &bar);
    return picture;
}

QImage shown(QScrollBar& bar) {
    QImage picture(bar.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // Empty render flags leave out the window background and children, which the default flags
    // would draw; styleDrawn has neither in its picture.
    bar.render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
    return picture;
}

TEST(KeptScrollBar, ShowsWhatTheStyleDrawsThroughChangesOfSizeRangePositionAndColours) {
    std::mt19937 random(2718);
    for (const auto orientation : {Qt::Vertical, Qt::Horizontal}) {
        KeptScrollBar bar(orientation);
        const bool vertical = orientation == Qt::Vertical;
        // As thick as a scroll area makes its bars.
        const int thickness = bar.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &bar);
        bar.resize(vertical ? QSize(thickness, 300) : QSize(300, thickness));
        for (int step = 0; step < 60; ++step) {
            switch (random() % 4) {
            case 0: {
                const int length = 80 + static_cast<int>(random() % 400);
                bar.resize(vertical ? QSize(thickness, length) : QSize(length, thickness));
                break;
            }
            case 1:
                // The maximum runs from 0 to 1999. At 0 the range holds one position, and the
                // three positions below are all 0.
                bar.setRange(0, static_cast<int>(random() % 2000));
                bar.setPageStep(1 + static_cast<int>(random() % 300));
                break;
            case 2: {
                QPalette colours = bar.palette();
                colours.setColor(QPalette::Button, QColor::fromRgb(static_cast<QRgb>(random() | 0xFF000000u)));
                bar.setPalette(colours);
                break;
            }
            default: break;
            }
            // At either end and somewhere between.
            const int positions[] = {bar.minimum(), bar.maximum(),
                                     bar.minimum() + static_cast<int>(random() % static_cast<unsigned>(bar.maximum() - bar.minimum() + 1))};
            // The divisor of the middle position is the number of positions, at least 1: with a
            // range of 0 to 0 it is random() % 1, which gives 0.
            for (const int position : positions) {
                bar.setValue(position);
                SCOPED_TRACE(::testing::Message() << (vertical ? "vertical" : "horizontal") << " step " << step << " at "
                                                  << position << " of " << bar.maximum() << ", " << bar.width() << "x"
                                                  << bar.height());
                const QImage expected = styleDrawn(bar);
                // Drawn twice: once to make the pictures, once from them.
                ASSERT_EQ(shown(bar), expected);
                ASSERT_EQ(shown(bar), expected);
            }
        }
    }
}

}  // namespace kept_scroll_bar_test
}  // namespace velka::app
