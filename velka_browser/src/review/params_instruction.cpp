// The instruction of the question on which recorded values become arguments.

#include "review/instructions.hpp"

namespace velka::review {

namespace {

// First part of the prompt. It refers to the answer by the schema's own names (params, fixed,
// stepIds, required), so renaming a key in ParamProposal or ProposedParam means editing this prose
// too. It also quotes marks it expects in the step list, such as "chooses:" and the password note;
// the rules hang on those words, so they must match what stepsForModel prints. Being a raw string,
// it reaches the model with its quotes and line breaks as typed, and the empty line at its end
// separates it from the heading that paramsInstruction adds next.
const char* const kParamsOpening = R"TEXT(You are reading a recording of somebody doing one thing in a web browser: the steps as they were recorded, with what was typed, where each step went and what each click chose. Work out which of the values they typed are the point of the recording, and which are incidental.

A parameter is a value that would be different the next time, for a reason of its own: a search term, a message, a price, an address, a name. A fixed value is part of the recording itself: a URL the site always starts at, a category chosen from a menu, a tab that is always the same one. Propose parameters for the first kind and list the second kind in fixed, with a line on why.

Be sparing with required arguments. Each one is something every caller has to work out before they can call this at all. When a typed value could go either way, leave it fixed.

A CHOICE IS DIFFERENT, AND COSTS THE CALLER NOTHING
A click that chose one of several named alternatives — shown with a "chooses:" line — falls back to the recorded choice when nothing is supplied for it. So propose one, not required, for every such choice: the sort order, the condition, the delivery method, the date range, the availability, the distance, the category. The same filter chosen twice is two arguments, each named for what it chose.

Never propose a parameter for a step whose typed value is empty: those are password fields, and they are handled separately. A step listed as "typed: (a password — not recorded)" is one of them too.

WHICH STEPS MAY TAKE ONE
A step that types, a step that goes somewhere, a step that uploads a file, and a click shown with a "chooses:" line whose words are one option out of a set. Every other click — opening a menu, applying, saving, submitting, closing, going to the next page — is not an argument. The test is: would somebody calling this reasonably want a DIFFERENT one of these? No parameter for a click inside a repeat: it happens for every item, and the item decides it.

A typed value belongs to the typing step and nothing else. A site rewrites its address as a form is filled in, so the address of the step beside it carries the same words; wire the argument to the box, not also to that address.

Name the tool for what it does, as a person would say it: "reply_to_messages", not "marketplace_flow_1". Its description is one or two sentences on what it does, for a model deciding whether to call it.

Each parameter lists, in stepIds, the ids of the steps whose recorded value it replaces, exactly as they are listed; usually one step, sometimes two that type the same thing in two places. Its name is short lower_snake_case for the kind of value (search_term, message, max_price, condition), and its type is what a caller passes: string for one value, a list of strings for several. Its description says what to pass, for somebody who cannot see the page, and its reason is one line on why this is an argument and not part of the recording. Give every recorded value you leave as it is a line in fixed with the step's id, so the person can see you looked at it.

Examples of the judgement:
- Typing "oak dining chair" into a search box: a parameter, search_term, required.
- Typing a reply into a message box: a parameter, message, required.
- Choosing "Used" among New, Used and Refurbished: a parameter, condition, not required.
- Going to the shop's home page at the start: fixed.
- Clicking "Apply filters": not a choice, nothing to propose.
- Opening the third conversation in an inbox: not a choice among named alternatives; a caller wants whichever conversation comes next, and that belongs to a loop, not to an argument.

)TEXT";

// Starts with a line break on purpose: the shared section before it ends with a single one, and
// the two together leave an empty line above this heading. The double braces around item.id are
// plain text for the model, an example of an address filled from a row; nothing is substituted
// here.
const char* const kParamsClosing = R"TEXT(
SOME STEPS CANNOT TAKE AN ARGUMENT AT ALL
Reading something off the page, keeping a picture of part of it, and reading a file of rows written by another recording take no argument. And a step that goes to an address built out of a row ("…/item/{{item.id}}") is already wired to its loop: leave it alone.
)TEXT";

}  // namespace

// The returned reference stays good between calls, so callers may keep it or, as proposeParams
// does, copy it into a string they can move away.
const std::string& paramsInstruction() {
    // Joined once, on the first call, in the order opening, shared section, closing. The line
    // breaks at the seams are part of the three texts, so a section put in between has to bring
    // its own. Because kindOfThingSection builds its static when called, this does not depend on
    // which source file is initialised first.
    static const std::string text = std::string(kParamsOpening) + kindOfThingSection() + kParamsClosing;
    return text;
}

}  // namespace velka::review
