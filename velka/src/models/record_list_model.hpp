#pragma once
// A list model of board records keyed by their "id". A record's text is both what a view
// shows and what a screen reader reads; each of its own roles stands once, in a table that
// gives the role its name and reads it from the record, so a name and its reading never part.

#include "models/keyed_list_model.hpp"

#include <span>

namespace velka::app {

template <typename T>
struct RecordRole {
    int role = 0;
    const char* name = "";
    QVariant (*read)(const T&) = nullptr;
};

template <typename T>
class RecordListModel : public KeyedListModel<T> {
public:
    using Reader = QVariant (*)(const T&);

    // `roles` is a table that outlives the model.
    RecordListModel(Reader text, std::span<const RecordRole<T>> roles, QObject* parent)
        : KeyedListModel<T>(parent), _text(text), _roles(roles) {}

protected:
    const std::string& keyOf(const T& item) const override { return item.id; }

    QVariant dataOf(const T& item, int role) const override {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return _text(item);
        for (const auto& own : _roles)
            if (own.role == role) return own.read(item);
        return {};
    }

    std::vector<std::pair<int, QByteArray>> ownRoleNames() const override {
        std::vector<std::pair<int, QByteArray>> names;
        for (const auto& own : _roles) names.emplace_back(own.role, QByteArray(own.name));
        return names;
    }

private:
    Reader _text;
    std::span<const RecordRole<T>> _roles;
};

}  // namespace velka::app
