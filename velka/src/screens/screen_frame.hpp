#pragma once
// What the screens before the shell share: a column centred on a dark background that
// scrolls when taller than the window, their text fields and error line, and the sentence a
// failure shows on them.

#include <QFuture>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

class QPushButton;
class QVBoxLayout;

namespace velka::app {

class AlertLabel;

// The prefixes the sign-in screens take off a failure before showing it.
inline constexpr std::string_view kScreenFailureKinds[] = {"Exception: ", "Bad state: "};

// The failure's text less one leading kind of `kinds`.
std::string shownFailure(std::exception_ptr failure, std::span<const std::string_view> kinds = kScreenFailureKinds);

// The dark background, and a column at most `maxWidth` wide, 24 in from the edges, centred
// and scrolling. Gives the column's layout.
QVBoxLayout* screenColumn(QWidget& screen, int maxWidth);

// Whether a field's text is shown or hidden ("•" for each character).
enum class Hidden { no, yes };

// A one-line field with its label above it and, when given, a line under it. Autocorrection
// is off; the autofill hint is kept as the field's "autofillHint" property.
QLineEdit* addField(QVBoxLayout& column, const QString& name, const QString& label, Hidden hidden,
                    const QString& autofillHint, const QString& lineUnder = {});
// A field as above, laid out by the caller.
QWidget* labelledField(QLineEdit*& field, const QString& name, const QString& label, Hidden hidden,
                       const QString& autofillHint, const QString& lineUnder = {});

// The red line under the fields or the step; hidden while empty, announced when it appears.
AlertLabel* addErrorLine(QVBoxLayout& column);
void showError(AlertLabel& line, const QString& text);

// A large title.
QLabel* addTitle(QVBoxLayout& column, const QString& text);

// The form's own button, named `name`.
QPushButton* addFormButton(QVBoxLayout& column, const QString& text, const QString& name);
// The centred line under a form that offers the other form: its question and a flat button,
// named `name`, that goes there.
QPushButton* addSwitchLine(QVBoxLayout& column, const QString& question, const QString& text, const QString& name);

// Calls `done` on `context`'s thread once the future settled, with its failure or null, unless
// the context went meanwhile.
template <typename T>
void whenSettled(QFuture<T> future, QObject* context, std::function<void(std::exception_ptr)> done) {
    QPointer<QObject> guard(context);
    std::move(future).then(context, [guard, done = std::move(done)](QFuture<T> settled) {
        std::exception_ptr failure;
        try {
            settled.waitForFinished();
        } catch (...) {
            failure = std::current_exception();
        }
        if (guard) done(failure);
    });
}

}  // namespace velka::app
