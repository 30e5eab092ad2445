// The instruction of the keep-or-drop question on scraped rows.

#include "review/instructions.hpp"

namespace velka::review {

namespace {

// Has to agree with siftCase and the verdict schema: it promises a number, a text and perhaps a
// picture file per row, which siftCase writes out, and it names keep and why as the schema does.
// Dropping doubtful rows matches the reader, where a keep that is not a literal true counts as a
// drop. The sentence on rows without a picture is needed because siftCase lists such rows among
// the others.
const char* const kSiftText = R"TEXT(Somebody had a listing scraped off a website and wrote, in their own words, what they are after. Your job is to decide which rows of that listing belong in the result. Every row comes with its number, the text read off it and, for most, a photograph, in a file beside you named for that row's number. Answer with one verdict per row, by number: keep it or drop it, and why.

HOW TO DECIDE
- Read their words as a person would, not as a keyword filter. Judge what the thing in the row actually is. If they asked for desktop computers and gaming PCs, a gaming computer is kept, while a graphics card sold on its own, a laptop, and a monitor sold beside a computer are all dropped, however many of the right words their titles carry.
- Look at the picture. Titles lie by omission: a listing called "gaming setup" may be a desk and a chair. When the words and the picture disagree, say so in why, and go with the words unless the picture is unambiguous.
- A row without a picture is judged on its text. Do not drop a row for lacking one.
- A row that is genuinely ambiguous is dropped, and its why says it was unclear. Keeping a wrong row costs the person more than missing a doubtful one: they asked for this list so they would not have to look through everything themselves.
- Each row stands on its own. Do not keep a row because the rows around it were kept, and do not drop one because it looks like a duplicate of another; two listings of the same thing are two rows.

BOUNDS
- Judge only what was asked. Price, condition, distance, or how good a deal it is do not count unless their words say so.
- Every row gets a verdict, including the ones you keep. Use the row numbers exactly as given; a row left without a verdict stops the whole reading.
- Say nothing outside the verdicts: no summary, no advice, no second list.
- why is at most a dozen words: "a monitor, not a computer", "tower PC in the photo", "unclear what is being sold".
)TEXT";

}  // namespace

// Holds only the fixed rules; the person's words and the rows travel separately in the question's
// case text, so one shared string serves all runs.
const std::string& siftInstruction() {
    static const std::string text = kSiftText;
    return text;
}

}  // namespace velka::review
