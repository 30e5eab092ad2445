// The instruction of the question on how a recording is offered to bots.

#include "review/instructions.hpp"

namespace velka::review {

namespace {

// Goes to the model as it stands, so an edit here changes what is asked. It has to fit the rest of
// the question: the two things it wants and the reason line are the keys of Calling::schema(), and
// "the arguments shown" are the ones callingCase lists. The raw string keeps quotes and line
// breaks literally.
const char* const kCallingText = R"TEXT(Somebody recorded a job in a web browser and has written, in their own words, what it is for and what it needs to be given. Turn that into two things: a description of when to reach for this, and a description of each argument it takes.

WHO IS READING
A bot choosing between a dozen recordings, seeing only these words. It cannot open the page or look at the steps. Say what the recording does and what it comes back with, in the terms somebody asking for it would use.

THE ARGUMENTS ARE FIXED
Describe the arguments shown, by the names shown. Do not invent one, do not rename one, and do not drop one that can be described: each name is wired to a step of the recording. Give each an example that would actually work — a whole address where an address is wanted, a real-looking search where a search is wanted. The example is what somebody tries first.

WHAT NOT TO PUT IN THE DESCRIPTION
How the job is done — which button, how many steps, whether it loops over a file — stays out. It does not help anybody choose, and it goes stale the day the site changes. What it is for, what it needs, what it gives back.

If something in their words cannot be placed in either, say so in one line in reason.
)TEXT";

}  // namespace

const std::string& callingInstruction() {
    // Made on the first call and alive until the program ends, so the returned reference stays
    // valid.
    static const std::string text = kCallingText;
    return text;
}

}  // namespace velka::review
