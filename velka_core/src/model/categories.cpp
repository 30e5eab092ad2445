/*
 * Answers questions about a board's categories and turns a typed name into a new id. The lookups
 * read the list they are given, and two of them fall back to one constant pair when it is empty.
 * The id rule lowers, filters, cuts and then makes the text unique, in that order.
 */
#include "model/categories.hpp"

#include "model/slugs.hpp"
#include "base/text.hpp"

namespace velka {

namespace {

// Text made only of dashes comes back empty, which categoryId replaces with its fallback word.
std::string trimDashes(std::string text) {
    std::size_t start = text.find_first_not_of('-');
    if (start == std::string::npos) return {};
    std::size_t end = text.find_last_not_of('-');
    return text.substr(start, end - start + 1);
}

}  // namespace

const std::vector<Category>& defaultCategories() {
    static const std::vector<Category> categories{Category{"work", "Work"}, Category{"personal", "Personal"}};
    return categories;
}

std::vector<Category> categoriesOrDefault(std::vector<Category> categories) {
    if (categories.empty()) return defaultCategories();
    return categories;
}

Category firstCategory(const std::vector<Category>& categories) {
    if (categories.empty()) return defaultCategories().front();
    return categories.front();
}

std::optional<Category> categoryById(const std::vector<Category>& categories, std::string_view id) {
    for (const auto& category : categories)
        if (category.id == id) return category;
    return std::nullopt;
}

bool worksIn(std::string_view a, std::string_view b) { return a == "all" || b == "all" || a == b; }

std::string categoryId(std::string_view name, const std::vector<std::string>& existingIds) {
    std::string text = lowerUnicode(name);
    text = replaceAll(text, "'", "");
    text = replaceAll(text, "\u2019", "");
    // After the filter every character is one ASCII byte, so 40 bytes are 40 characters.
    std::string slug = trimDashes(dashRuns(text));
    // The cut can leave a dash as the fortieth character, so the ends are trimmed again.
    if (slug.size() > 40) slug = trimDashes(slug.substr(0, 40));
    if (slug.empty()) slug = "category";
    std::vector<std::string> taken = existingIds;
    // Reserved because worksIn matches it with every category.
    taken.emplace_back("all");
    return uniqueWithSuffix(slug, taken);
}

}  // namespace velka
