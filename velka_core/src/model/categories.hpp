#pragma once
// A board's categories (Work and Personal while it has set none), the lookups made on them,
// and the slug rule for the ids of new categories. The lists are values: each board hands its
// own to the rules that need them.

#include "model/types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// Work and Personal, the categories of a board that has set none.
const std::vector<Category>& defaultCategories();

// The board's categories as the board has set them; Work and Personal when it has set none.
std::vector<Category> categoriesOrDefault(std::vector<Category> categories);
// The first of the categories; Work when there is none.
Category firstCategory(const std::vector<Category>& categories);
std::optional<Category> categoryById(const std::vector<Category>& categories, std::string_view id);
// Whether a bot of one category works in the other: either is "all", or they are equal.
bool worksIn(std::string_view a, std::string_view b);
// The id for a new category: lower case without apostrophes, runs of other characters as
// "-", at most 40 characters, "category" when nothing is left, never "all" or taken.
std::string categoryId(std::string_view name, const std::vector<std::string>& existingIds);

}  // namespace velka
