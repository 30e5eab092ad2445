/*
 * Asks a bot's questions in a form and turns the typed texts into answers, falling back to the
 * suggestion where a field was left blank. The decision sits in `answerDetails`, which touches no
 * widget; the dialog only gathers the texts, passes them in and acts on the outcome. Without an
 * error the dialog closes with the answers, and with one it stays open and shows the sentence.
 * Questions, input lines and typed texts are matched by position, so their order must stay the
 * same throughout.
 */
#include "dialogs/details_dialog.hpp"

#include "components/layouts.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/dialog_inputs.hpp"
#include "fields/fields.hpp"
#include "model/secrets.hpp"
#include "theme/theme_colors.hpp"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace velka::app {

NeededDetail NeededDetail::fromJson(const Json& json) {
    return {.name = textOr(json, "name"), .label = textOr(json, "label"), .hint = textOr(json, "hint")};
}

Json NeededDetail::toJson() const {
    return {{"name", name}, {"label", label}, {"hint", hint}};
}

DetailRequest DetailRequest::fromJson(const Json& json) {
    DetailRequest request{.botName = textOr(json, "botName"), .title = textOr(json, "title")};
    // Items that are not objects are dropped, and the dialog then shows no line for them.
    for (const Json& item : listOr(json, "fields"))
        if (item.is_object()) request.fields.push_back(NeededDetail::fromJson(item));
    return request;
}

Json DetailRequest::toJson() const {
    Json json = Json::object();
    json["botName"] = botName;
    json["title"] = title;
    Json list = Json::array();
    for (const auto& field : fields) list.push_back(field.toJson());
    json["fields"] = std::move(list);
    return json;
}

DetailAnswer DetailAnswer::fromJson(const Json& json) {
    return {.label = textOr(json, "label"),
            .value = textOr(json, "value"),
            .assumed = isTrue(json, "assumed"),
            .secret = isTrue(json, "secret")};
}

Json DetailAnswer::toJson() const {
    return {{"label", label}, {"value", value}, {"assumed", assumed}, {"secret", secret}};
}

// Goes through every question before judging, so the error can count all the gaps. With the
// suggestion "main", typing "  " gives the value "main" with `assumed` set, while typing " dev "
// gives "dev" with it unset.
DetailOutcome answerDetails(const std::vector<NeededDetail>& fields, const std::vector<QString>& typed) {
    DetailOutcome outcome;
    std::vector<const NeededDetail*> unanswered;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const NeededDetail& field = fields[i];
        // A missing text counts as blank, so `typed` may be shorter than `fields`.
        const std::string text = trimmedText(i < typed.size() ? typed[i] : QString()).toStdString();
        const bool suggested = !field.hint.empty();
        if (text.empty() && !suggested) unanswered.push_back(&field);
        // An entry is added even for an unanswered question, which keeps the positions aligned;
        // such entries are thrown away below.
        outcome.answers.push_back({.label = field.label,
                                   .value = text.empty() ? field.hint : text,
                                   .assumed = text.empty() && suggested,
                                   .secret = looksSecret(field.label, field.name)});
    }
    // A single gap is named by its label, while several are only counted: three gaps among five
    // questions start the sentence with "3 of these".
    if (unanswered.size() == 1)
        outcome.error = QString::fromStdString(unanswered.front()->label) +
                        QStringLiteral(" has no suggested answer, so it needs one from you.");
    else if (unanswered.size() > 1)
        outcome.error = QString::number(unanswered.size()) +
                        QStringLiteral(" of these have no suggested answer and need one from you.");
    // The outcome never carries both an error and answers, so testing `error` is enough for the
    // caller.
    if (!outcome.error.isEmpty()) outcome.answers.clear();
    return outcome;
}

QFuture<std::optional<std::vector<DetailAnswer>>> showDetailsDialog(QWidget* context, DetailRequest request) {
    using Answers = std::vector<DetailAnswer>;
    if (request.fields.empty()) return QtFuture::makeReadyFuture(std::optional<Answers>());
    return showFramedDialogTyping<Answers>(context, [&](DialogHandle<Answers> handle,
                                                        QPointer<QWidget>& first) -> QWidget* {
        const ThemeColors& colors = themeColors();
        auto* body = new QWidget;
        auto* column = columnIn(body);
        auto lines = std::make_shared<std::vector<QPointer<QLineEdit>>>();
        // A shared box for a frame that does not exist yet: the handlers are made first and the
        // frame is put in at the end. The inner pointer turns null if the frame is destroyed.
        auto frame = std::make_shared<QPointer<DialogFrame>>();
        // The questions are copied because this runs after the call that owns `request` may have
        // returned.
        auto submit = [lines, frame, handle, fields = request.fields] {
            std::vector<QString> typed;
            // A line that is gone adds a blank text instead of being skipped, since skipping would
            // shift later texts to the wrong question.
            for (const auto& line : *lines) typed.push_back(line ? line->text() : QString());
            DetailOutcome outcome = answerDetails(fields, typed);
            if (outcome.error.isEmpty()) return handle.close(std::move(outcome.answers));
            if (*frame) (*frame)->setError(outcome.error);
        };
        for (std::size_t i = 0; i < request.fields.size(); ++i) {
            const NeededDetail& detail = request.fields[i];
            const QString suggestion = QString::fromStdString(detail.hint);
            // Masking uses the same test on label and name as the answer's `secret` flag, so the
            // two agree.
            QLineEdit* line = dialogLine(suggestion, looksSecret(detail.label, detail.name), body);
            line->setObjectName(QString::fromStdString(detail.name));
            line->setAccessibleName(QString::fromStdString(detail.label));
            // The first edit by the user clears an error on display; with none shown, the frame is
            // left alone.
            QObject::connect(line, &QLineEdit::textEdited, line, [frame] {
                if (*frame && !(*frame)->errorLabel()->text().isEmpty()) (*frame)->setError({});
            });
            QObject::connect(line, &QLineEdit::returnPressed, line, [submit] { submit(); });
            lines->push_back(line);
            if (i == 0) first = line;
            column->addWidget(fieldBlock({.label = QString::fromStdString(detail.label),
                                          .child = line,
                                          .hint = suggestion.isEmpty()
                                                      ? QStringLiteral("Needs an answer — nothing is assumed here.")
                                                      : QStringLiteral("Blank means: ") + suggestion,
                                          .first = i == 0},
                                         body, colors));
        }
        // Save stays enabled with blank fields, because a blank may be a valid answer; `submit`
        // decides that.
        auto* save = filledButton(QStringLiteral("Save"), submit, nullptr, std::nullopt, colors);
        save->setObjectName(QStringLiteral("detailsSave"));
        const QString bot = request.botName.empty() ? QStringLiteral("The bot") : QString::fromStdString(request.botName);
        *frame = saveFormFrame(request.title.empty() ? QStringLiteral("A few details") : QString::fromStdString(request.title),
                               bot + QStringLiteral(" needs these before filing the work. Where an answer is "
                                                    "suggested, leaving it blank accepts it."),
                               body, save, [handle] { handle.dismiss(); }, handle.context(), colors, 460);
        // By now the box holds the frame, so `submit` and the edit handlers can reach it.
        return frame->data();
    });
}

}  // namespace velka::app
