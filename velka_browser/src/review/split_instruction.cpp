// The instruction of the question that splits a highlighted block into fields.

#include "review/instructions.hpp"

namespace velka::review {

namespace {

const char* const kSplitOpening = R"TEXT(Somebody highlighted one block on a web page — a panel, a card, a row of details — and it reads back as one long string with everything run together. You are shown what it read back and a sketch of what is inside it, one numbered line per element. Work out what separate things are inside it, and say which line of the sketch each one is on.

SAY WHICH LINE. DO NOT WRITE SELECTORS
Every line number already has a way of finding its element, worked out from the real page while it was recorded. The sketch is a tidied drawing: empty wrappers are left out, so its parents and children are NOT the page's, and a selector written against it finds nothing. Pick the line that HOLDS the words — not its parent, not its child. Where two lines show the same value, pick the inner one, and the outer one only when the inner one carries extra words.

NAME THE KIND OF THING, NOT THIS ONE
price, not the price that was on screen; listed_when; seller_city. Short lower_snake_case names that would fit the same block on any other page.

WHAT TO SPLIT AND WHAT TO LEAVE WHOLE
Split what a person treats as separate facts: the title, the price, a struck-through old price, the status, when and where it was listed, the condition, the seller's name and location. Keep a description whole, however long. Leave out buttons, "See more", "Send seller a message", counts of people viewing, and anything else that is the site talking rather than the thing being described. Read an image by attr:src and a link by attr:href. Set many only when the sketch shows more than one of the thing, and then give the line of the first of them.

)TEXT";

const char* const kSplitClosing = R"TEXT(
Last: something with no line of its own — run into a neighbour's words, or not in the sketch at all — is left out, and reason says so. A field pointing at the wrong line is worse than a field nobody has.
)TEXT";

}  // namespace

const std::string& splitInstruction() {
    static const std::string text = std::string(kSplitOpening) + patternSections() + kSplitClosing;
    return text;
}

}  // namespace velka::review
