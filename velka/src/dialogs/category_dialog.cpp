/*
 * Turns a typed category name into the whole category list to save, or into a sentence refusing
 * it. The dialog uses one check twice over the list it was opened with: as the naming dialog's
 * refusal, where only the sentence is read, and on the name that comes back, where only the list
 * is read. The sentence shown and the rule applied therefore cannot drift apart.
 */
#include "dialogs/category_dialog.hpp"

#include "base/text.hpp"
#include "dialogs/name_rules.hpp"
#include "dialogs/naming_dialog.hpp"
#include "model/categories.hpp"

namespace velka::app {

CategoryCheck checkCategory(const std::string& typed, const std::optional<Category>& editing,
                            const std::vector<Category>& categories) {
    // Trimmed before both rules, so a name of spaces alone counts as empty and " Home " is
    // compared and saved as "Home".
    const std::string name = trimJs(typed);
    if (name.empty()) return {.error = "Give the category a name."};
    if (nameTakenInList(categories, editing, name)) return {.error = "There is already a category with that name."};
    std::vector<Category> list = categories;
    if (!editing) {
        std::vector<std::string> ids;
        for (const auto& category : categories) ids.push_back(category.id);
        list.push_back(Category{.id = categoryId(name, ids), .name = name});
        return {.categories = std::move(list)};
    }
    // Matched by id, since the name is what changes; an id that is not in the list leaves the copy
    // as it was.
    for (auto& category : list)
        if (category.id == editing->id) category = editing->copyWith({.name = name});
    return {.categories = std::move(list)};
}

QFuture<std::optional<std::vector<Category>>> showCategoryDialog(QWidget* context, std::vector<Category> categories,
                                                                 std::optional<Category> category,
                                                                 std::function<std::string(const std::string&)> holds) {
    auto refusal = [categories, category](const std::string& typed) {
        return checkCategory(typed, category, categories).error;
    };
    auto named = showNamingDialog(
        context, {.title = category ? QStringLiteral("Edit ") + QString::fromStdString(category->name)
                                    : QStringLiteral("New category"),
                  .fieldLabel = QStringLiteral("Category name"),
                  .placeholder = QStringLiteral("e.g. Personal"),
                  .hint = category && holds ? QString::fromStdString(holds(category->id)) : QString(),
                  .name = category ? QString::fromStdString(category->name) : QString(),
                  .refusal = refusal});
    // Closing without a name gives nothing, which the opener can tell from a list to save.
    return named.then([categories, category](std::optional<std::string> typed) -> std::optional<std::vector<Category>> {
        if (!typed) return std::nullopt;
        return checkCategory(*typed, category, categories).categories;
    });
}

}  // namespace velka::app
