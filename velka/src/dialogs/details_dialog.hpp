#pragma once
// The details dialog: the few facts a bot needs from the person before it files a piece of
// work. A blank field takes the bot's suggestion; a question without one needs an answer.

#include "base/json.hpp"

#include <QFuture>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace velka::app {

struct NeededDetail {
    // The detail's key.
    std::string name;
    // The question shown.
    std::string label;
    // The suggested answer; empty when there is none.
    std::string hint;

    static NeededDetail fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const NeededDetail&) const = default;
};

struct DetailRequest {
    // The asking bot's name; empty when unknown.
    std::string botName;
    // The dialog's title; empty for the default.
    std::string title;
    std::vector<NeededDetail> fields;

    static DetailRequest fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const DetailRequest&) const = default;
};

struct DetailAnswer {
    std::string label;
    // The typed text trimmed, or the suggestion when nothing was typed.
    std::string value;
    // Nothing was typed and the suggestion was taken.
    bool assumed = false;
    // The answer reads as a secret and is shown as bullets.
    bool secret = false;

    static DetailAnswer fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const DetailAnswer&) const = default;
};

// Nothing at once without questions. Otherwise one answer per question in the same order, or
// nothing when the dialog was closed.
QFuture<std::optional<std::vector<DetailAnswer>>> showDetailsDialog(QWidget* context, DetailRequest request);

// The answers to the questions given the texts typed, one per question; or the sentence that
// says which have no suggestion and were left blank.
struct DetailOutcome {
    std::vector<DetailAnswer> answers;
    QString error;
};
DetailOutcome answerDetails(const std::vector<NeededDetail>& fields, const std::vector<QString>& typed);

}  // namespace velka::app
