// The instruction of the question that splits a highlighted block into fields.

#include "review/instructions.hpp"

namespace velka::review {

namespace {

const char* const kSplitOpening = R"TEXT(Somebody highlighted one block on a web page — a panel, a card, a row of details — and it reads back as one long string with everything run together: "Oak dining chair$40$55Listed 2 days ago in Leeds" is of no use to anybody. You are shown what it read back and a sketch of what is inside it, one numbered line per element. Work out what separate things are inside it, and say which line of the sketch each one is on.

Each line of the sketch starts with its number in square brackets, then the element's tag and the attributes that tell it apart, indented two spaces for each level it is nested, and, when the element has words of its own, those words in double quotation marks at the end of the line. The words are what you match against what the block read back.

SAY WHICH LINE. DO NOT WRITE SELECTORS
Every line number already has a way of finding its element, worked out from the real page while it was recorded. The sketch is a tidied drawing: empty wrappers are left out, so its parents and children are NOT the page's, and a selector written against it finds nothing. Pick the line that HOLDS the words — not its parent, not its child. Where two lines show the same value, pick the inner one, and the outer one only when the inner one carries extra words.

For example, in
[4]     div.price-row
[5]       span  "$40"
[6]       span.old  "$55"
the price is line 5 and the old price line 6. Line 4 holds both and is neither: a field on line 4 reads "$40$55". A number you did not see in square brackets in the sketch is never an answer.

NAME THE KIND OF THING, NOT THIS ONE
price, not the price that was on screen; listed_when; seller_city. Short lower_snake_case names that would fit the same block on any other page. The recording will read this block again on other pages, for other items: a name like oak_chair_price or price_40 says something that will be false the next time. Where two facts are of the same kind, name them for how they differ: price and old_price, seller_name and seller_city.

WHAT TO SPLIT AND WHAT TO LEAVE WHOLE
Split what a person treats as separate facts: the title, the price, a struck-through old price, the status, when and where it was listed, the condition, the seller's name and location. Keep a description whole, however long. Leave out buttons, "See more", "Send seller a message", counts of people viewing, and anything else that is the site talking rather than the thing being described. Read an image by attr:src and a link by attr:href; everything else by its text. Set many only when the sketch shows more than one of the thing, and then give the line of the first of them.

Examples of the judgement:
- "Listed 2 days ago in Leeds" on one line is one fact when nothing in the sketch separates it; when the sketch shows "2 days ago" and "Leeds" on lines of their own, they are listed_when and listed_where.
- A price shown twice, once large and once in the page's small print, is one field: take the line nearest the title.
- A row of three photographs is one field, many, read by attr:src, on the line of the first.
- "Seller's description" followed by a paragraph: the heading is the site talking, the paragraph is the description.

)TEXT";

// The line break right after the opening delimiter is part of the text and keeps "Last:" off the
// end of whatever patternSections() supplies. The paragraph calls itself the last, so further
// sections belong before it.
const char* const kSplitClosing = R"TEXT(
Last: something with no line of its own — run into a neighbour's words, or not in the sketch at all — is left out, and reason says so. A field pointing at the wrong line is worse than a field nobody has. Only the fields you are sure of; reason is one line on what you left out and why.
)TEXT";

}  // namespace

// Joined on the first call and kept until the program ends, so the returned reference stays valid
// and later calls cost nothing. What patternSections() gives on that first call is what every
// later caller sees. A caller that wants to move the text into a Question needs a copy of its own,
// because the shared string is const.
const std::string& splitInstruction() {
    // Starting from a std::string makes each + join text instead of working on raw pointers.
    static const std::string text = std::string(kSplitOpening) + patternSections() + kSplitClosing;
    return text;
}

}  // namespace velka::review
