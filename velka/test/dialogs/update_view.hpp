#pragma once
// What the settings dialog's tests read of it: the chip shown, the rows in their order, the
// selected row, the hint and the add row; and the keys sent to its list.
#include "fields/fields.hpp"
#include "flows/settings_flows.hpp"

#include "dialog_window.hpp"
#include "qt_waiting.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include <string>
#include <vector>

namespace velka::testing {

struct UpdateView {
    DialogWindow& window;

    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QWidget* list() { return window.find<QWidget>(QStringLiteral("updateList")); }
    // The chip shown filled.
    std::string shownChip() {
        for (const app::UpdateKind kind : app::allUpdateKinds()) {
            auto* chip = window.find<QPushButton>(QStringLiteral("chip-") + QString::fromStdString(std::string(nameOf(kind))));
            if (chip && chip->isChecked()) return std::string(nameOf(kind));
        }
        return "";
    }
    void click(app::UpdateKind kind) {
        window.find<QPushButton>(QStringLiteral("chip-") + QString::fromStdString(std::string(nameOf(kind))))->click();
    }
    // The cells of the list in their order: "row-<id>" and "fixed-<id>".
    std::vector<std::string> cells() {
        settle();
        std::vector<std::string> names;
        auto* content = window.find<QWidget>(QStringLiteral("updateRowsContent"));
        if (!content || !content->layout()) return names;
        for (int i = 0; i < content->layout()->count(); ++i)
            if (QWidget* cell = content->layout()->itemAt(i)->widget()) names.push_back(cell->objectName().toStdString());
        return names;
    }
    QWidget* cell(const std::string& name) {
        settle();
        return window.find<QWidget>(QString::fromStdString(name));
    }
    // The id of the selected row, "" when none is.
    std::string selected() {
        for (const auto& name : cells()) {
            auto* listRow = cell(name)->findChild<app::ListRow*>();
            if (listRow && listRow->selected()) return name;
        }
        return "";
    }
    QString hint() {
        settle();
        auto* label = window.find<QLabel>(QStringLiteral("updateHint"));
        return label ? label->text() : QString();
    }
    QString addRow() {
        settle();
        auto* add = window.find<app::ListRow>(QStringLiteral("addRow"));
        return add ? add->titleLabel()->text() : QString();
    }
    bool key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(list(), &press);
        return press.isAccepted();
    }
    bool shows(const std::vector<std::string>& wanted) {
        // Rows read and drawn: not while a read is under way.
        return QTest::qWaitFor([&] { return hint() != QStringLiteral("Reading…") && cells() == wanted; }, kDeadlineMs);
    }
};

}  // namespace velka::testing
