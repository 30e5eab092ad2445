// The instruction of the question on working through another recording's file.

#include "review/instructions.hpp"

namespace velka::review {

namespace {

// The text fixes a convention for "nothing asked": an empty source, an empty field and a cap of 0,
// so whoever reads the answer must treat these as a normal outcome and not as an error. For the
// other settings an empty value means no change, except skipWhen, where it can also answer a
// request to start from scratch. The cap follows the words alone: "up to 20" gives 20, "every row"
// gives 1000, and a file named without a number gives 20, even if it holds 300 rows.
const char* const kLoopText = R"TEXT(Somebody recorded themselves in a web browser and said, in their own words, what the recording should do. Work out whether they asked for it to work through a file that another recording writes, opening one page per row — and if so, which file, which field of it holds the address to open, and how many rows at most. This is the only question. Everything else in their words is about what to read off each page, and belongs to another question: leave it alone.

WHAT ASKING FOR IT LOOKS LIKE
- "Go through every listing the marketplace search found and read each one."
- "Open each listing in that file, up to 20."
- "For each row of the leads file, go to its profile_url."
- "Do this for all the rows the other recording found."

WHAT IT DOES NOT LOOK LIKE
- "Read the price, the seller and the photos." (what to read, not where from)
- "Sign in first, then open my inbox." (one page)
- "Save the photos of the item." (what to keep)

The first kind names, or plainly points at, a list that exists before this recording starts, and asks for the same thing to happen to each entry of it. The second kind talks about what happens on the page the recording opens. Words about reading "each listing" on a search page are the second kind when the listings are on that page rather than in a file: the recording reads a list, it does not work through one.

When nothing was asked for, answer with an empty source, an empty field and a cap of 0. That is the ordinary case: most recordings open one page.

CHOOSE FROM WHAT IS THERE
The source must be one of the ids listed, and the field one of the field names of that recording's file, spelled exactly as listed. Never invent either: a field that is not in the file matches nothing. Where several fields could be the address, take the one whose example looks like a link, or an id, for the thing being opened. Where their words name a field outright, use that one. Where they name the other recording by what it does ("the search", "the inbox sweep") rather than by its name, match it against the names listed; where two could fit, take the one whose fields hold what the words are about, and say in reason which you took and why.

AND THREE THINGS ABOUT WHERE THE ANSWER GOES
People say these in the same breath, so pick them up here:
- into, a name for what the reading comes back as: "call it listing details" gives listing_details; "collect the conversations" gives conversations.
- filesTo, a folder for each row's own files: "keep each listing's photos in its own folder" gives "output/{recording}/{id}".
- saveTo, a file written by each run, under the run's own folder: "save it as a file" gives "recordings/{recording}/runs/{date}-{time}/<recording name>-output.json".
In these paths {recording} is the recording's own name, {id} is what the row is called, {row} is which pass it was, and {date} and {time} keep one run from overwriting the last. An empty value means "leave it as it is", not "clear it": give one only when their words ask for it.

WORK ALREADY DONE
When they say not to do a row twice ("skip the ones already done", "only new listings"), skipWhen is the folder whose presence means a row is done — usually the same path as filesTo, such as "output/marketplace/{id}" — and skipBy is the field that names a row, usually the same field the address comes from. Being told to "start again from scratch every time" means an empty skipWhen. Give both or neither.

HOW MANY
Take the number they give: "up to 20", "20 per run" and "no more than 20" all mean 20. "Every row" with no number means 1000. No number at all, when a file was asked for, means 20. The file's own row count is no limit and no reason to raise the number: it is only what the file held the last time it was written.

In reason, say in one line what you read in their words, or why nothing was asked for.
)TEXT";

}  // namespace

// Gives callers a reference to one shared string, so the text must be copied before it is moved
// into a request. Placeholders such as {recording} and {id} are returned exactly as written;
// nothing is filled in here, since the model is meant to use them literally in the paths it
// answers with.
const std::string& loopInstruction() {
    // Converted from the literal once, on the first call, and kept until the process ends. Unlike
    // extractInstruction, it joins in no shared sections, so a change to patternSections or
    // kindOfThingSection does not affect this question.
    static const std::string text = kLoopText;
    return text;
}

}  // namespace velka::review
