/*
 * Puts a dialog layer on a shown window and reads whatever dialog is on top of it. Nothing is
 * cached: each lookup goes from the layer to its top route and that route's card again, so answers
 * follow dialogs as they open and close. With no top route, lookups give null or an empty string.
 */
#pragma once
// A window with its dialog layer for the dialogs' tests, and the ways to reach what the top
// dialog shows.

#include "dialogs/dialog_frame.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

namespace velka::testing {

struct DialogWindow {
    QWidget widget;
    explicit DialogWindow(QSize size = {1000, 700}) {
        widget.resize(size);
        app::DialogLayer::install(&widget);
        widget.show();
        // gtest's ASSERT macros cannot be used in a constructor, so a window that is not exposed
        // in time is recorded as a failure and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    app::DialogLayer& layer() { return app::DialogLayer::of(&widget); }
    int open() { return layer().count(); }
    QWidget* card() {
        auto* route = layer().top();
        return route ? route->card() : nullptr;
    }
    app::DialogFrame* frame() { return qobject_cast<app::DialogFrame*>(card()); }
    template <typename W>
    W* find(const QString& name) {
        return card() ? card()->findChild<W*>(name) : nullptr;
    }
    // The action button with that text.
    QPushButton* button(const QString& text) {
        if (!card()) return nullptr;
        for (auto* button : card()->findChildren<QPushButton*>())
            if (button->text() == text) return button;
        return nullptr;
    }
    QString error() { return frame() && !frame()->errorLabel()->isHidden() ? frame()->errorLabel()->text() : QString(); }
    QString title() { return frame() ? frame()->titleLabel()->text() : QString(); }
    QString subtitle() { return frame() && !frame()->subtitleLabel()->isHidden() ? frame()->subtitleLabel()->text() : QString(); }
};

}  // namespace velka::testing
