// The instruction of the question on what a recording should read back.

#include "review/instructions.hpp"

namespace velka::review {

namespace {

// First of the three pieces that extractInstruction joins. The raw literal lets selectors such as
// div[role="main"] keep their quotes and backslashes unescaped, so the wording can be edited
// freely as long as it never contains the closing delimiter. The blank line at its end is part of
// the text and separates it from the pattern sections that follow. The key names used here, such
// as urlContains, rowsPath, itemSelector and line, are the ones ProposedExtract::fromJson and
// ProposedExtractField::fromJson look up, so renaming one here alone would make the answer lose
// that value.
const char* const kExtractOpening = R"TEXT(Somebody recorded themselves doing something in a web browser and said what data the recording should read back — or said nothing, and left it to you. Work out how to read it. You are shown the recording's steps, the visible text of the page at the point where the reading happens, a numbered sketch of how that page is built, and the shapes of the JSON responses the pages fetched while it was recorded.

WHERE TO READ IT FROM
Prefer the JSON whenever it holds the same data. A rendered page is truncated and formatted for its columns — "2 bd · 1 ba", "$1.2k", a title cut off with an ellipsis — while the response has the fields whole and typed, and it survives a redesign of the page. Give source "network", a fragment of the response's address in urlContains, and the dotted path to its array of rows in rowsPath; each field then has a path inside one row. Use the page instead when no response carries the data, when the response is not the one the visible list came from (an advertising feed, a count of unread messages), or when what is wanted is genuinely about what is on screen.

The JSON is shown as shapes: each key with the kind of value it holds and one example, each list by its first item only. Match what is wanted against those examples. A response whose examples are the titles and prices visible in the page text is the one the list came from; a response of configuration, tracking or translations is never it. urlContains should be a piece of the address that names what the response is (for example "/api/graphql" is too broad when every request goes there; "marketplace_search" or a query name is better), and rowsPath leads from the top of the response to the list itself, through the keys as shown, joined by dots.

LISTS AND SINGLE READINGS
For a list, give a selector matching ONE row in itemSelector, and make every field relative to that row. For a single reading, leave the item selector out.

A list is several things of one kind shown one after the other: search results, messages, orders, people. A single reading is one thing shown in detail: an open listing, a profile, a conversation's header. When somebody asks for "each" or "every" of something the page shows many of, that is a list. When they ask about the thing a step opened, that is a single reading, even if it has lists inside it (its photos, its messages), which are fields with many set.

AND A LIST OF RESULTS IS NOT A LIST OF WHAT IS IN THE GRID
Advertising is laid out exactly like the rows around it. A Marketplace search once came back with 76 rows, of which 20 were not results at all. Narrow the item selector to something the real rows have and the planted ones do not; a link is usually the cleanest test. On Marketplace a result links to "/marketplace/item/..." while advertisements leave the site through an outbound link address or carry utm_medium=paid, so a[href^="/marketplace/item/"] keeps the results and nothing else. When nothing distinguishes them, say so in reason.

THE SAME WORDS ARE ON THE PAGE MORE THAN ONCE
A chat dock, a side rail, a preview panel and a notifications tray usually come earlier in the document than the thing you want. A listing once came back titled "Chats" because its title was read from the first heading on the page. Anchor everything to a container that has a role, a label or a test hook, such as div[role="main"], never to a bare tag. The first h1 or the first span of the document is almost never the thing you want; the first one inside the main region usually is. When the page text shows the same words twice, assume the earlier ones belong to something else.

SAY WHICH LINE, WHEN THE SKETCH IS NUMBERED
Every numbered line already has a way of finding its element, worked out from the real page. Give the number in "line" and no selector: the sketch is a tidied drawing whose parents and children are not the document's, and a selector written against it finds nothing. Pick the line that holds the words — not its parent, not its child. Only when the sketch has no numbers is a selector the right answer.

)TEXT";

// Goes between the pattern sections and the section on the kind of thing. The line break right
// after the opening parenthesis belongs to the text, so the first heading starts on a new line
// however the preceding section ends. The rules on many, save_files and attr:src or attr:href
// describe values that end up in ProposedExtractField, and its schema repeats them in short form;
// a change of meaning has to be made in both places, or the model gets two different rules in one
// question.
const char* const kExtractMiddle = R"TEXT(
USE WHAT IS IN THE SKETCH, NOT WHAT USUALLY WORKS
A selector naming a role, a test hook or a class the sketch does not contain matches nothing, and a reading that matches nothing looks exactly like a page without data. Build from what is listed. Class names that look generated — short runs of letters and digits, hashes — change with every release of the site; prefer roles, labels, test hooks and links, and the shape of the list itself (an article inside the main region, a row of a table). Set "many" wherever more than one of the thing can exist — photos, attachments, reactions, every message in a thread, every participant — even if the recorded page showed only one.

PHOTOGRAPHS ARE FILES, NOT ADDRESSES
Read pictures by their src, set many, and set save_files. Their addresses are signed and die within days; a list of dead links is worth nothing a week later. Do not do this for decoration: an avatar, an icon, a badge or a map tile is not a photograph of the thing. A document the thing links to (a floor plan, a manual, an invoice) is kept the same way: read it by attr:href and set save_files.

ONE FIELD FOR ONE SET OF PICTURES
A gallery shows on the page twice: the large picture on view and a strip of thumbnails, or a hidden copy for the full-screen viewer. Propose one field for it, not two, and choose the strip of thumbnails, which holds every picture once.

WHEN SOMEBODY ASKS FOR EVERYTHING
When somebody asks for everything about an item, read the whole of it: every message with who sent it and when, the src of every image, the text of every reaction, and the link to the item itself. A summary of it is not everything.

EVERYTHING DOES NOT MEAN THE MARKUP
Never read raw HTML unless somebody asked for markup in so many words. One search came back as 191 KB, of which 138 KB was a single field repeating markup nobody could use. Read text, and read attributes by name.

)TEXT";

// Comes last because it covers the parts of the answer outside the field list: into, description,
// missing, afterStepId and reason. The remark that description doubles as the answer shown to the
// person applies when no words were given, the case in which extractCase sends kNothingSaid
// instead of a request. The advice to list gaps in missing relies on that list being separate from
// fields, so something absent from the page can be reported without a made-up field standing in
// for it.
const char* const kExtractClosing = R"TEXT(
NAMES AND WHAT IS MISSING
into is a short lower_snake_case name for what the reading gives back: listings, conversation, order_details. Field names are lower_snake_case too, and name the kind of value: title, price, seller_name, sent_at, photos. description is what the reading is, for whoever calls the recording as a tool; when nobody said what they wanted, it is also what the person is shown as the answer, so write it as a plain sentence: "Each listing's title, price, location and photos, with a link to it."

When something was asked for that this page does not carry, do not invent a field for it, and do not point a field at something nearby that only looks like it: list it in missing, in the words it was asked for. An honest gap can be filled by recording another page; a wrong value is carried on silently.

afterStepId is the step after which the page looks as it does here — usually the last step. Inside a repeat, it is the step inside the repeat after which each item's page is open, so the reading happens once for every item.

Last, in reason. Say in one line why you chose the source you did.
)TEXT";

}  // namespace

// Returns a reference to one string shared by all callers for the life of the process. A caller
// that wants to move the text into a request must copy it first, as proposeExtract does.
const std::string& extractInstruction() {
    // Joined on the first call and then reused. Being local to the function, it calls
    // patternSections and kindOfThingSection only when somebody asks, so it does not depend on the
    // order in which source files initialise their globals, and the language makes simultaneous
    // first calls wait for one initialisation. The order of the five parts matters: the pattern
    // sections follow the rules on choosing a sketch line, and the kind-of-thing section leads
    // into the rules on naming. If building it throws, the next call tries again.
    static const std::string text =
        std::string(kExtractOpening) + patternSections() + kExtractMiddle + kindOfThingSection() + kExtractClosing;
    return text;
}

}  // namespace velka::review
