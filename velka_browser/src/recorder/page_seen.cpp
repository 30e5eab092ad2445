/*
 * Turns what a recorded tab shows and fetches into small values that can be saved.
 * `snapshotScript` runs in the page and `pageSeenOf` cuts its answer to the limits. For network
 * answers, `responseWanted` judges the headers first, `responseBody` checks and parses the text
 * once it is there, and `keepResponse` bounds the list.
 */
#include "recorder/page_seen.hpp"

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "recorder/recorder_text.hpp"

namespace velka::browser {

namespace {

// A list that is none leaves its key out, while an empty list is written as an empty one, so the
// two stay distinct in the saved file.
void putSketchList(Json& out, const char* key, const std::optional<std::vector<std::string>>& list) {
    if (list) out[key] = toJsonList(*list);
}

}  // namespace

Json CapturedResponse::toJson() const { return Json{{"afterStepId", afterStepId}, {"url", url}, {"body", body}, {"at", at}}; }

PageSeen PageSeen::fromJson(const Json& json) {
    PageSeen page;
    page.text = strictText(json, "text");
    page.shape = strictText(json, "shape");
    page.handles = textListOrNone(json, "handles");
    page.wide = textListOrNone(json, "wide");
    page.paths = textListOrNone(json, "paths");
    page.root = strictOptText(json, "root");
    return page;
}

Json PageSeen::toJson() const {
    Json out{{"text", text}, {"shape", shape}};
    putSketchList(out, "handles", handles);
    putSketchList(out, "wide", wide);
    putSketchList(out, "paths", paths);
    if (root) out["root"] = *root;
    return out;
}

// Answers null when the sketch function or the body is missing. The main region's selector is
// written out in the query and again through `kMainRegion` in the answer, so a change must touch
// both. Dumping it as JSON escapes its quotes for the script.
const std::string& snapshotScript() {
    static const std::string script =
        std::string("(() => { if (typeof window.__velkaSketch !== 'function') return null; ") +
        "const main = document.querySelector('div[role=\"main\"]'); const root = main || document.body; " +
        "if (!root) return null; const s = window.__velkaSketch(root); " +
        "return { sketch: s.sketch, handles: s.handles, wide: s.wide, paths: s.paths, root: main ? " +
        dumpCompact(Json(kMainRegion)) + " : 'body' }; })()";
    return script;
}

PageSeen pageSeenOf(std::string text, const Json& sketch) {
    PageSeen page;
    page.text = std::move(text);
    // The lists stay none here, whereas an object that lacks them gets empty lists below.
    if (!sketch.is_object()) return page;
    const Json& shape = valueAt(sketch, "sketch");
    page.shape = shape.is_string() ? utf16Cut(shape.get<std::string>(), kLongestShape) : std::string();
    page.handles = firstSketchEntries(textListOrNone(sketch, "handles").value_or(std::vector<std::string>{}));
    page.wide = firstSketchEntries(textListOrNone(sketch, "wide").value_or(std::vector<std::string>{}));
    page.paths = firstSketchEntries(textListOrNone(sketch, "paths").value_or(std::vector<std::string>{}));
    if (const Json& root = valueAt(sketch, "root"); root.is_string()) page.root = root.get<std::string>();
    return page;
}

std::string headerValue(const Json& headers, std::string_view name) {
    if (!headers.is_object()) return {};
    const std::string wanted = lowerUnicode(name);
    for (const auto& [key, value] : headers.items()) {
        // A matching name whose value is not a string is passed over and the search goes on.
        if (lowerUnicode(key) == wanted && value.is_string()) return value.get<std::string>();
    }
    return {};
}

bool responseWanted(std::string_view resourceType, const Json& headers) {
    if (resourceType != "XHR" && resourceType != "Fetch") return false;
    if (lowerUnicode(headerValue(headers, "content-type")).find("json") == std::string::npos) return false;
    // A missing or unreadable length counts as 0 and passes, which is why `responseBody` measures
    // the actual text again.
    const std::int64_t declared = wholeFromText(headerValue(headers, "content-length")).value_or(0);
    return declared <= kLongestResponse;
}

std::optional<Json> responseBody(std::string_view text) {
    // Measured in UTF-16 units and before parsing, so an overlong body costs no parse. Exactly
    // 400,000 still passes.
    if (utf16Length(text) > static_cast<std::size_t>(kLongestResponse)) return std::nullopt;
    return tryParseJson(text);
}

std::vector<std::string> firstSketchEntries(std::vector<std::string> list) {
    if (list.size() > kSketchEntries) list.resize(kSketchEntries);
    return list;
}

void keepResponse(std::vector<CapturedResponse>& responses, CapturedResponse response) {
    responses.push_back(std::move(response));
    // With 61 entries the first one goes. The size check also keeps `end() - kResponsesKept` from
    // pointing before the start.
    if (responses.size() > kResponsesKept) responses.erase(responses.begin(), responses.end() - kResponsesKept);
}

}  // namespace velka::browser
