#pragma once
// The category dialog: adds a category or gives one a new name. It makes no request: it closes
// with the board's whole new category list, which its opener saves.

#include "model/types.hpp"

#include <QFuture>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace velka::app {

// The list a name saves as, or the sentence refusing it.
struct CategoryCheck {
    std::optional<std::vector<Category>> categories;
    std::string error;
};

// The save rules in their order: a name, not another category's ignoring case; a new category
// comes last with an id made from its name, an edited one keeps its id and its place.
CategoryCheck checkCategory(const std::string& typed, const std::optional<Category>& editing,
                            const std::vector<Category>& categories);

// `holds` says what a category holds, shown under the name when editing.
QFuture<std::optional<std::vector<Category>>> showCategoryDialog(QWidget* context, std::vector<Category> categories,
                                                                 std::optional<Category> category,
                                                                 std::function<std::string(const std::string&)> holds);

}  // namespace velka::app
