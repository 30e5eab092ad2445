#pragma once
// The process-wide list of current categories (Work and Personal by default), the lookups
// made on it, and the slug rule for the ids of new categories.

#include "model/types.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// Work and Personal, the categories of a board that has set none.
const std::vector<Category>& defaultCategories();

// The current categories as one immutable list: a caller keeps reading the list it was
// given while another thread replaces the current one.
using CategoryList = std::shared_ptr<const std::vector<Category>>;

// A non-empty list becomes the current categories (a copy, in its order); an empty list
// brings back Work and Personal. Safe from any thread.
void setCategories(std::vector<Category> categories);
// Back to Work and Personal (as at process start).
void resetCategories();
CategoryList allCategories();
// The first current category; Work when there is none.
Category firstCategory();
std::optional<Category> categoryById(std::string_view id);
// Whether a bot of one category works in the other: either is "all", or they are equal.
bool worksIn(std::string_view a, std::string_view b);
// The id for a new category: lower case without apostrophes, runs of other characters as
// "-", at most 40 characters, "category" when nothing is left, never "all" or taken.
std::string categoryId(std::string_view name, const std::vector<std::string>& existingIds);

}  // namespace velka
