/*
 * Shows how installing one AI on the offered machines is going, with a button that starts it, and
 * tells other views when an install ends. The control keeps the last list that follow gave; a new
 * list, the start of a request and its answer each end in redraw, which rebuilds the lines from
 * _installs, _busy and _error. A click goes through install to sendInstall, which awaits the
 * answer. onInstallFinished stands apart, comparing its own remembered list with the next. The
 * answer, the menu's choice and the delayed callback may come after the widget is gone, so each
 * checks a QPointer first.
 */
#include "components/install_ai.hpp"

#include "base/failure.hpp"
#include "components/cached_picture.hpp"
#include "components/choice_menu.hpp"
#include "components/layouts.hpp"
#include "components/plain_text.hpp"
#include "components/spinner.hpp"
#include "state/future_coroutine.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace velka::app {

namespace {

constexpr int kTextSize = 12;
constexpr int kTextGap = 6;
constexpr int kRingSize = 13;
constexpr int kRingGap = 10;
constexpr int kMostRunningLines = 3;

std::string machineIdOf(const Json& machine) { return textOr(machine, "id"); }

// The machine's name for the texts: its "name", else "that PC".
QString machineNameOf(const Json& object, std::string_view key) {
    return QString::fromStdString(nonEmptyText(object, key).value_or("that PC"));
}

// A menu entry's name: its "name", else its "id" written as text.
QString entryNameOf(const Json& machine) {
    if (auto name = nonEmptyText(machine, "name")) return QString::fromStdString(*name);
    if (!machine.is_object() || !machine.contains("id")) return {};
    const Json& id = machine["id"];
    return QString::fromStdString(id.is_string() ? id.get<std::string>() : dumpCompact(id));
}

// The last text item of the record's "lines", or none.
std::optional<std::string> lastLine(const Json& record) {
    std::optional<std::string> last;
    for (const auto& line : listOr(record, "lines"))
        if (line.is_string()) last = line.get<std::string>();
    return last;
}

QLabel* smallText(const QString& text, const QColor& colour, QWidget* parent, const QString& name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    // The size is set on the font as well as in the sheet, because redraw measures label->font()
    // to limit the height of the progress text.
    QFont font = label->font();
    font.setPixelSize(kTextSize);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(sheetColor(colour)).arg(kTextSize));
    return label;
}

// An arrow into a tray, drawn so no font needs the glyph.
QIcon downloadGlyph(const QColor& colour) {
    return QIcon(drawnPicture(QSize(14, 14), 2, [&colour](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(QPointF(7, 2), QPointF(7, 9.5));
        QPainterPath head;
        head.moveTo(3.8, 6.5);
        head.lineTo(7, 9.7);
        head.lineTo(10.2, 6.5);
        painter.drawPath(head);
        QPainterPath tray;
        tray.moveTo(2, 9.5);
        tray.lineTo(2, 12);
        tray.lineTo(12, 12);
        tray.lineTo(12, 9.5);
        painter.drawPath(tray);
    }));
}

// Ids are compared as JSON values, so the number 7 and the text "7" are different installs.
bool wasRunning(const std::vector<Json>& previous, const Json& id) {
    for (const auto& record : previous)
        if (record.is_object() && record.contains("id") && record["id"] == id && textOr(record, "state") == "running")
            return true;
    return false;
}

// Awaits the answer, then calls ended with an empty text on success or the failure's message. The
// answer's content is dropped, as progress comes through follow. The parameters are taken by value
// so that they live on in the coroutine while it is suspended.
QFuture<void> sendInstall(QFuture<Json> answered, QPointer<InstallAiControl> control,
                          std::function<void(QString)> ended) {
    QString error;
    try {
        (void)co_await answered;
    } catch (...) {
        error = QString::fromStdString(installFailureText(failureText(std::current_exception())));
    }
    if (control) ended(error);
}

// What a view keeps of its watch of the installs: the list it heard last.
class InstallListener final : public QObject {
public:
    using QObject::QObject;
    std::optional<std::vector<Json>> heard;
    Subscription watching;
};

}  // namespace

// A running install wins at once; otherwise the last matching record in list order is given. So
// failed, done gives done, and done, running, failed gives running. Records for another AI, or for
// a machine not in the list, are passed over.
std::optional<Json> currentInstall(const std::vector<Json>& installs, std::string_view ai,
                                   const std::vector<Json>& machines) {
    std::optional<Json> last;
    for (const auto& record : installs) {
        if (!record.is_object() || textOr(record, "ai") != ai) continue;
        // contains comes first, since operator[] on a const object must not be given a key it
        // lacks.
        const Json* machine = record.contains("machineId") ? &record["machineId"] : nullptr;
        bool offered = false;
        for (const auto& candidate : machines)
            if (machine && machine->is_string() && machine->get<std::string>() == machineIdOf(candidate)) offered = true;
        if (!offered) continue;
        if (textOr(record, "state") == "running") return record;
        last = record;
    }
    return last;
}

// True when a record that was running in the previous list has another state in the next: 7
// running, then 7 done. A record first seen already done does not count, nor does one that
// vanished, nor does anything while either list is none.
bool anInstallJustFinished(const std::optional<std::vector<Json>>& previous,
                           const std::optional<std::vector<Json>>& next) {
    if (!next) return false;
    const std::vector<Json> before = previous.value_or(std::vector<Json>{});
    for (const auto& record : *next) {
        if (!record.is_object() || !record.contains("id") || textOr(record, "state") == "running") continue;
        if (wasRunning(before, record["id"])) return true;
    }
    return false;
}

// Takes off one leading kind at most: "Exception: Bad state: x" becomes "Bad state: x".
std::string installFailureText(std::string_view message) {
    for (std::string_view kind : {"Exception: ", "Bad state: ", "BoardException: "})
        if (message.substr(0, kind.size()) == kind) return std::string(message.substr(kind.size()));
    return std::string(message);
}

void onInstallFinished(QWidget* view, const InstallOperations& operations, std::function<void()> callback) {
    if (!view || !operations.follow) return;
    // A child of the view: its watch of the installs ends with the view.
    auto* listener = new InstallListener(view);
    QPointer<QWidget> target(view);
    // The list as it stands is heard first, and only remembered: nothing has finished yet.
    const auto heard = [listener, target, callback](std::optional<std::vector<Json>> next) {
        const bool finished = anInstallJustFinished(listener->heard, next);
        // A none keeps the older list, so running, none, done still counts as finished.
        if (next) listener->heard = std::move(next);
        if (!finished || !target) return;
        // Run from the event loop, once the watch has finished its call: the callback may rebuild
        // or delete the view, which would otherwise destroy the listener inside its own handler.
        QTimer::singleShot(0, target, [target, callback] {
            if (target) callback();
        });
    };
    listener->watching = operations.follow(listener, heard);
}

InstallAiControl::InstallAiControl(InstallOperations operations, std::string ai, QString label,
                                   std::vector<Json> machines, QWidget* parent)
    : QWidget(parent), _operations(std::move(operations)), _ai(std::move(ai)), _label(std::move(label)),
      _machines(std::move(machines)) {
    setObjectName(QStringLiteral("installAi"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 8, 0, 0);
    _column->setSpacing(0);
    if (_operations.follow) {
        // While the list loads or after it failed the control shows no install.
        _watching = _operations.follow(this, [this](std::optional<std::vector<Json>> installs) {
            _installs = std::move(installs).value_or(std::vector<Json>{});
            redraw();
        });
    }
    // Without an active watch no list may come to trigger redraw, so the control draws itself once
    // here.
    if (!_watching.active()) redraw();
}

// With no install operation, or when it gives no future, nothing changes. Otherwise the old error
// goes and _busy keeps the button disabled until the answer, which sets _error (empty on success)
// and clears _busy.
void InstallAiControl::install(std::string machineId) {
    auto answered = _operations.install ? _operations.install(std::move(machineId), _ai) : std::nullopt;
    if (!answered) return;
    _busy = true;
    _error.clear();
    redraw();
    QPointer<InstallAiControl> self(this);
    sendInstall(std::move(*answered), self, [self](QString error) {
        if (!self) return;
        self->_error = std::move(error);
        self->_busy = false;
        self->redraw();
    });
}

// A running install shows its progress alone. Otherwise come the outcome of the current install,
// if any, the error of the request itself, and then the button or, with no machine to offer, a
// line saying so.
void InstallAiControl::redraw() {
    const ThemeColors& colors = themeColors();
    // The button stands while it is offered, and keeps the keys while the board's installs
    // change around it; the lines above it are only read, and are written anew.
    if (_buttonRow) _column->removeWidget(_buttonRow);
    emptyLayout(_column);
    const auto current = currentInstall(_installs, _ai, _machines);
    const std::string state = current ? textOr(*current, "state") : "";
    // redraw can be reached from the button's own click, through install, so the row is deleted
    // only after that event. Clearing the pointer makes a later redraw build a new row.
    auto dropButton = [this] {
        if (!_buttonRow) return;
        _buttonRow->hide();
        _buttonRow->setParent(nullptr);
        _buttonRow->deleteLater();
        _buttonRow = nullptr;
    };
    if (current && state == "running") {
        dropButton();
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("installRunning"));
        auto* line = rowIn(row, kRingGap);
        auto* ring = new Spinner(kRingSize, colors.muted, row);
        line->addWidget(ring, 0, Qt::AlignTop);
        // Both values go into one arg call, so a "%2" inside the label is not replaced in its
        // turn.
        QString text = QStringLiteral("Installing %1 on %2\u2026").arg(_label, machineNameOf(*current, "machineName"));
        if (auto last = lastLine(*current)) text += QStringLiteral("\n") + QString::fromStdString(*last);
        auto* label = smallText(text, colors.muted, row, QStringLiteral("installProgress"));
        // At most three lines: the rest is cut off with an ellipsis.
        const QFontMetrics metrics(label->font());
        label->setMaximumHeight(kMostRunningLines * metrics.lineSpacing() + 2);
        // A text of 300 characters becomes its first 239 and the ellipsis, 240 in all; one of
        // exactly 240 stays whole.
        if (text.size() > 240) label->setText(text.left(239) + QStringLiteral("\u2026"));
        line->addWidget(label, 1);
        _column->addWidget(row);
        return;
    }
    auto addText = [this](QLabel* label) {
        _column->addWidget(label);
        _column->addSpacing(kTextGap);
    };
    if (current && state == "failed") {
        addText(smallText(QStringLiteral("%1 on %2: %3")
                              .arg(_label, machineNameOf(*current, "machineName"),
                                   QString::fromStdString(textOr(*current, "error", "did not finish"))),
                          colors.error, this, QStringLiteral("installFailed")));
    } else if (current && state == "done") {
        addText(smallText(QStringLiteral("%1 was installed on %2. It shows up here as soon as that PC reports in.")
                              .arg(_label, machineNameOf(*current, "machineName")),
                          colors.muted, this, QStringLiteral("installDone")));
    }
    // This is the failure of the request to start, apart from a record whose state is "failed";
    // both can show together.
    if (!_error.isEmpty()) addText(smallText(_error, colors.error, this, QStringLiteral("installError")));
    if (_machines.empty()) {
        dropButton();
        addText(smallText(QStringLiteral("No bot client is connected to install it on."), colors.muted, this,
                          QStringLiteral("installNoMachine")));
        return;
    }
    // The icon's colour is taken when the row is built; later redraws change only the text, the
    // tooltip and whether the button is enabled.
    if (!_buttonRow) {
        _buttonRow = new QWidget(this);
        auto* line = new QHBoxLayout(_buttonRow);
        line->setContentsMargins(0, 0, 0, 0);
        _button = new QPushButton(_buttonRow);
        _button->setObjectName(QStringLiteral("installButton"));
        _button->setProperty("kind", QStringLiteral("outlined"));
        _button->setIcon(downloadGlyph(colors.primary));
        _button->setCursor(Qt::PointingHandCursor);
        QPointer<InstallAiControl> self(this);
        connect(_button, &QPushButton::clicked, this, [self] {
            if (!self || self->_machines.empty()) return;
            if (self->_machines.size() == 1) return self->install(machineIdOf(self->_machines.front()));
            std::vector<ChoiceEntry> entries;
            // One entry for each machine in the same order, so the index chosen is the index in
            // _machines.
            for (const auto& machine : self->_machines) entries.push_back(ChoiceEntry{.label = entryNameOf(machine)});
            showChoiceMenu(self->_button, std::move(entries)).then(self, [self](std::optional<int> chosen) {
                if (!self || !chosen || *chosen < 0 || std::size_t(*chosen) >= self->_machines.size()) return;
                self->install(machineIdOf(self->_machines[std::size_t(*chosen)]));
            });
        });
        line->addWidget(_button);
        line->addStretch(1);
    }
    const bool failed = current && state == "failed";
    // After a failure, with one machine named "Desk", the button reads "Try again on Desk". With
    // several it ends in "on" and an ellipsis, as the machine is chosen after the click.
    const QString verb = failed ? QStringLiteral("Try again") : QStringLiteral("Install ") + _label;
    // Off while a request awaits its answer, so a second click cannot send another.
    _button->setEnabled(!_busy);
    if (_machines.size() == 1) {
        // The machine's name is the board's: an "&" in it is not a shortcut.
        _button->setText(plainButtonText(verb + QStringLiteral(" on ") + machineNameOf(_machines.front(), "name")));
        _button->setToolTip(QString());
    } else {
        _button->setText(verb + QStringLiteral(" on\u2026"));
        _button->setToolTip(QStringLiteral("Which PC"));
    }
    _column->addWidget(_buttonRow);
    _buttonRow->show();
    _column->addSpacing(kTextGap);
}

}  // namespace velka::app
