#pragma once
// The process-wide list of current categories (Work and Personal by default), the lookups
// made on it, and the slug rule for the ids of new categories.

#include "model/types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// Work and Personal, the categories of a board that has set none.
const std::vector<Category>& defaultCategories();

// A non-empty list becomes the current categories (a copy, in its order); an empty list
// brings back Work and Personal.
void setCategories(std::vector<Category> categories);
// Back to Work and Personal (as at process start).
void resetCategories();
const std::vector<Category>& allCategories();
// The first current category; Work when there is none.
Category firstCategory();
std::optional<Category> categoryById(std::string_view id);
// Whether a bot of one category works in the other: either is "all", or they are equal.
bool worksIn(std::string_view a, std::string_view b);
// The id for a new category: lower case without apostrophes, runs of other characters as
// "-", at most 40 characters, "category" when nothing is left, never "all" or taken.
std::string categoryId(std::string_view name, const std::vector<std::string>& existingIds);

}  // namespace velka
