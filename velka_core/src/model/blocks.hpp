#pragma once
// Message display blocks: a chat message, task summary or comment cut into runs of plain
// text, lists, pipe tables and strips of photos, for the message view to draw.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velka {

// Consecutive plain lines joined by "\n" and trimmed; never empty.
struct TextBlock {
    std::string text;
    bool operator==(const TextBlock&) const = default;
};

// At least two items, trimmed.
struct ListBlock {
    bool numbered = false;
    std::vector<std::string> items;
    bool operator==(const ListBlock&) const = default;
};

// A header and at least one body row.
struct TableBlock {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    bool operator==(const TableBlock&) const = default;
};

// At least one image link.
struct PhotosBlock {
    std::vector<std::string> photos;
    bool operator==(const PhotosBlock&) const = default;
};

using Block = std::variant<TextBlock, ListBlock, TableBlock, PhotosBlock>;

// The blocks of a text in its order; an empty or blank text gives none.
std::vector<Block> readBlocks(std::string_view text);
// An absolute https link with a host whose path ends in an image extension.
bool isPhoto(std::string_view text);

}  // namespace velka
