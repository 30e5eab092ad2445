// Sections of the instructions that more than one question uses.

#include "review/instructions.hpp"

namespace velka::review {

namespace {

// A raw string, so the backslashes in the patterns reach the model as written; in an ordinary
// literal each would have to be doubled. The patterns can be checked by hand: ^\$[0-9,]+$ takes
// "$20" but not "$20 off your first order", because the end anchor fails at the space. The
// exclusion (?!(?:\$[0-9,]+\s*)+$) rejects "$20 $35", a line of prices to its end, and lets "$20
// chair" through.
const char* const kPatternSections = R"TEXT(SAY HOW TO RECOGNISE IT, AS WELL AS WHERE IT IS
Give both the line and a pattern in "says" whenever the value has a shape of its own. Positions shift when a row is missing a piece: a run over fifty Marketplace listings once read its neighbours' values, because one listing had no old price and every line below moved up. The pattern is matched against an element's own words and its aria-label, and finds the tightest element that matches, so it survives the shift. Patterns that work:
- a price: ^\$[0-9,]+$
- the struck-through old price: the same pattern, with nth 2
- when it was listed: (ago$|^Just listed$)
- when the seller joined: ^Joined Facebook in
- a badge: on Marketplace$
- a count of reviews: ^\([0-9]+\)$
- a star rating: out of 5 stars (it is in the aria-label)
- the condition: ^(New|Refurbished|Open box.*|Used - .+)$

MATCH THE WHOLE VALUE, NOT THE WORD IT STARTS WITH
A pattern anchored only at the front also matches fragments of an element's own words: ^\$ finds "$20 off your first order" as readily as "$20". Anchor both ends, or match the part that could not be anything else. Where two values share a shape in a fixed order, such as an asking price and an old price, give the same pattern and use nth. Give no pattern for free text — a title, a description, a name. A pattern that would match half the page is worse than none, because patterns are tried first.

A PATTERN THAT SAYS "NOT THAT" MUST ALSO SAY WHAT IT IS
When you rule something out, rule out the run, not the one: (?!(?:\$[0-9,]+\s*)+$) leaves out a line made only of prices, however many there are. And add what the value positively has: (?=.*[A-Za-z]) for a title, which always has letters. A pattern made only of exclusions matches every stray word on the page.
)TEXT";

// Kept apart from the pattern rules so a prompt can take it alone, as paramsInstruction does. It
// ends with a single line break, so text placed after it must bring the empty line.
const char* const kKindOfThing = R"TEXT(WRITE ABOUT THE KIND OF THING, NOT THE ONE THAT WAS RECORDED
The recording will run again on other pages, other people, other items. A step inside a repeat happens for every item. So say "each", "every" or "the open one", and name the kind — the seller, the listing, the conversation — never the person, the title or the id that happened to be on screen while it was recorded.
)TEXT";

}  // namespace

// Copied into a string once, on the first call; later calls return the same object.
const std::string& patternSections() {
    static const std::string text = kPatternSections;
    return text;
}

const std::string& kindOfThingSection() {
    static const std::string text = kKindOfThing;
    return text;
}

}  // namespace velka::review
