/*
 * Opens a dialog on a "Reading…" notice, asks the lister for the sessions, and swaps the notice
 * for one card per session when the answer comes. A tap on a card closes with that session's id,
 * "Start a new one" closes with a request for a fresh session, and "Close" dismisses. The answer
 * may come after the dialog is gone, so the body is held by a guarded pointer. Each card's age is
 * worked out from the session's update time and the clock passed in.
 */
#include "dialogs/sessions_dialog.hpp"

#include "base/iso_time.hpp"
#include "components/layouts.hpp"
#include "components/tap_target.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/result_or.hpp"
#include "theme/theme_colors.hpp"

#include <QAccessibleWidget>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velka::app {

namespace {

// Gives "1 minute", "2 minutes" and "0 messages". The plural is a bare "s", so it suits only units
// that form theirs that way.
QString countedUnit(long long count, const char* unit) {
    return QString::number(count) + QStringLiteral(" ") + QString::fromLatin1(unit) +
           (count == 1 ? QString() : QStringLiteral("s"));
}

// Fills up to two digits with a zero: 7 becomes "07", and 12 stays "12".
QString paddedTwo(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// One session as a card drawn like a list row, in its selected look when it is the chat's.
class SessionRow final : public TapTarget {
public:
    // The session is read here only; the card keeps its callback, the current flag and a copy of
    // the colours.
    SessionRow(const SessionSummary& session, Instant now, std::function<void()> onTap, QWidget* parent,
               const ThemeColors& colors)
        : TapTarget(parent), _onTap(std::move(onTap)), _current(session.current), _colors(colors) {
        setObjectName(QStringLiteral("sessionRow"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        const QString name = QString::fromStdString(session.name);
        // Says in words what the card otherwise shows by its colours and the mark after the name.
        setAccessibleName(session.current ? name + QStringLiteral(", open") : name);
        auto* lines = new QVBoxLayout(this);
        lines->setContentsMargins(13, 11, 13, 11);
        lines->setSpacing(3);
        auto* title = new QLabel(this);
        title->setObjectName(QStringLiteral("sessionName"));
        title->setTextFormat(Qt::RichText);
        // The title is rich text so that the mark can have its own colour. The name must therefore
        // be escaped, or a "<" in it would be read as markup. The two labels below are plain text
        // and need no escaping.
        QString html = name.toHtmlEscaped();
        if (session.current)
            html += QStringLiteral("<span style=\"color: %1;\"> — open</span>")
                        .arg(sheetColor(colors.secretDialogs.openMark));
        title->setText(html);
        title->setStyleSheet(QStringLiteral("QLabel { font-size: 13px; font-weight: 500; color: %1; background: transparent; }")
                                 .arg(sheetColor(colors.onSurface)));
        lines->addWidget(title);
        auto* count = new QLabel(sessionCountLine(session, now), this);
        count->setObjectName(QStringLiteral("sessionCount"));
        count->setTextFormat(Qt::PlainText);
        count->setStyleSheet(QStringLiteral("QLabel { font-size: 11px; color: %1; background: transparent; }")
                                 .arg(sheetColor(colors.muted)));
        lines->addWidget(count);
        auto* file = new QLabel(QString::fromStdString(session.id) + QStringLiteral(".json"), this);
        file->setObjectName(QStringLiteral("sessionFile"));
        file->setTextFormat(Qt::PlainText);
        file->setStyleSheet(QStringLiteral("QLabel { font-family: monospace; font-size: 10px; color: %1; background: transparent; }")
                                .arg(sheetColor(colors.muted)));
        lines->addWidget(file);
    }

    bool current() const { return _current; }
    void tap() {
        // Calling an empty `std::function` throws, so a card without a callback ignores the tap.
        if (_onTap) _onTap();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(_current ? _colors.rowSelectedBorder : _colors.rowBorder, 1));
        // The selected fill wins over the hover fill, so the current session's card does not
        // change under the pointer.
        painter.setBrush(_current ? _colors.rowSelectedFill : (hovered() ? _colors.raised : _colors.rowFill));
        // A one pixel line is centred on its path. Moving the path in by half a pixel keeps the
        // whole border inside the widget and on full pixels.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
    // The press belongs to the row, never to the barrier behind the card.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void tapped() override { tap(); }

private:
    std::function<void()> _onTap;
    bool _current;
    ThemeColors _colors;
};

// The dialog's state: the sessions once read, and whether they are still being read.
class SessionsDialog final : public QWidget {
public:
    // The clock is kept by reference and read only when the list arrives, so it must outlive the
    // dialog. `mostHeight` caps the body, and a longer list scrolls within it.
    SessionsDialog(DialogHandle<SessionsResult> handle, const Clock& clock, int mostHeight)
        : _handle(std::move(handle)), _clock(clock) {
        setObjectName(QStringLiteral("sessionsBody"));
        setMaximumHeight(mostHeight);
        _column = new QVBoxLayout(this);
        _column->setContentsMargins(0, 0, 0, 0);
        showText(QStringLiteral("Reading…"));
    }

    // Replaces whatever the body shows, with a notice for an empty list and with cards otherwise.
    // It can run again, since each branch leaves its widget in `_shown` for the next `clear`.
    void listed(std::vector<SessionSummary> sessions) {
        clear();
        if (sessions.empty()) return showText(QStringLiteral("No sessions yet. This is the first."));
        const ThemeColors& colors = themeColors();
        // Read once, so all the cards measure their age from the same moment.
        const Instant now = _clock.now();
        auto* scroll = fittingScroll(this);
        seeThroughScroll(scroll, QStringLiteral("sessionList"));
        auto* rows = new QWidget;
        auto* list = columnIn(rows, 7);
        for (const auto& session : sessions) {
            // The callback holds its own handle and id, because `sessions` ends with this call
            // while the cards stay.
            const DialogHandle<SessionsResult> handle = _handle;
            list->addWidget(new SessionRow(session, now, [handle, id = session.id] { handle.close(SessionsChoose{id}); },
                                           rows, colors));
        }
        scroll->setWidget(rows);
        _column->addWidget(scroll);
        _shown = scroll;
    }

private:
    void clear() {
        // Deletion waits for the event loop, so the old widget is not destroyed in the middle of a
        // call that may still be using it.
        if (_shown) _shown->deleteLater();
        _shown = nullptr;
    }
    void showText(const QString& text) {
        auto* label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("sessionsNotice"));
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("QLabel { font-size: 12px; color: %1; }").arg(sheetColor(themeColors().muted)));
        _column->addWidget(label);
        _shown = label;
    }

    DialogHandle<SessionsResult> _handle;
    const Clock& _clock;
    QVBoxLayout* _column = nullptr;
    QPointer<QWidget> _shown;
};

}  // namespace

// Gives an empty text when the time cannot be read. A time ahead of `now` counts as zero seconds
// and reads "just now".
QString ago(const QString& text, Instant now) {
    const auto then = parseIso(text.trimmed().toStdString());
    if (!then) return {};
    const long long seconds =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now - *then).count());
    if (seconds < 60) return QStringLiteral("just now");
    // Each unit is rounded from the one below it, halves away from zero.
    const auto minutes = std::llround(static_cast<double>(seconds) / 60.0);
    // The limits test rounded values, so a unit never shows its own full count: 3570 seconds are
    // 59.5 minutes, rounded to 60, and read "1 hour ago".
    if (minutes < 60) return countedUnit(minutes, "minute") + QStringLiteral(" ago");
    // Rounding in steps can differ from rounding once: 5370 seconds are 89.5 minutes, rounded to
    // 90, then 1.5 hours, rounded to 2. Dividing 5370 by 3600 directly gives about 1.49, which
    // would round to 1.
    const auto hours = std::llround(static_cast<double>(minutes) / 60.0);
    if (hours < 24) return countedUnit(hours, "hour") + QStringLiteral(" ago");
    const auto days = std::llround(static_cast<double>(hours) / 24.0);
    // From 30 rounded days on, the date itself is shown, as year, month and day in local time.
    if (days <= 29) return countedUnit(days, "day") + QStringLiteral(" ago");
    const LocalTime local = toLocal(*then);
    return QString::number(local.year) + QStringLiteral("-") + paddedTwo(local.month) + QStringLiteral("-") +
           paddedTwo(local.day);
}

QString sessionCountLine(const SessionSummary& session, Instant now) {
    QString line = countedUnit(session.messages, "message");
    // The age is left out for a session without messages, which reads just "0 messages"; one with
    // a message reads, for example, "1 message · just now".
    if (session.messages >= 1) line += QStringLiteral(" · ") + ago(QString::fromStdString(session.updatedAt), now);
    return line;
}

// The builder sets `body`, so the dialog has to be shown before the list is asked for. The future
// returned is the dialog's, not the list's: it does not wait for the sessions to arrive.
QFuture<std::optional<SessionsResult>> showSessionsDialog(QWidget* context, SessionLister list, const Clock& clock) {
    QPointer<SessionsDialog> body;
    auto shown = showFramedDialog<SessionsResult>(context, [&](DialogHandle<SessionsResult> handle) -> QWidget* {
        const ThemeColors& colors = themeColors();
        // The body may take up to 46 percent of the window's height, 460 pixels in a window of
        // 1000. `context` is dereferenced here, so it must not be null.
        const int mostHeight = static_cast<int>(0.46 * context->window()->height());
        body = new SessionsDialog(handle, clock, mostHeight);
        auto* close = outlinedButton(QStringLiteral("Close"), [handle] { handle.dismiss(); }, nullptr, colors);
        auto* start = filledButton(QStringLiteral("Start a new one"), [handle] { handle.close(SessionsStart{}); }, nullptr,
                                   std::nullopt, colors);
        return new DialogFrame({.title = QStringLiteral("Sessions"),
                                .subtitle = QStringLiteral("Each one is a separate context. Opening a session is what a "
                                                           "bot reads to know what it is working on."),
                                .body = body,
                                .actions = {close, start},
                                .width = 450},
                               handle.context());
    });
    // Without a lister nothing will ever answer, so the body goes straight to the empty notice
    // instead of staying on "Reading…". Without a body there is nothing to fill.
    if (!body || !list) {
        if (body) body->listed({});
        return shown;
    }
    QFuture<std::vector<SessionSummary>> asked = list();
    // An answer that comes after the dialog closed goes nowhere.
    asked.then(body.data(), [body](QFuture<std::vector<SessionSummary>> answer) {
        if (!body) return;
        // A list that cannot be read shows as none; a new session can still be started.
        body->listed(resultOr(std::move(answer)));
    }).onCanceled(body.data(), [body] {
        // A cancelled request skips the continuation above and ends here, so the reading notice is
        // still replaced.
        if (body) body->listed({});
    });
    return shown;
}

}  // namespace velka::app
