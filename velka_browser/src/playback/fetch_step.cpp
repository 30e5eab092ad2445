/*
 * Carries out one fetch step: it takes the addresses found for the step one after another, fetches
 * and checks each, writes the accepted ones to disk and records their paths. A refused or failed
 * address adds a line to a list and the loop goes on. That list decides the end: with nothing
 * saved it becomes an error, or a note if the step is optional, and with something saved it is
 * only noted.
 */
#include "playback/fetch_step.hpp"

#include "base/text.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <exception>
#include <filesystem>
#include <stdexcept>

namespace velka::browser {

namespace {

std::string firstLineOf(const std::exception& failure) {
    const std::string said = failure.what();
    return said.substr(0, said.find('\n'));
}

}  // namespace

boost::asio::awaitable<void> fetchFiles(const Step& step, std::optional<std::vector<AddressPair>> pairs, FetchStepRun& run) {
    // An empty name counts as no name, so the paths then go under "files".
    const std::string key = step.into && !step.into->empty() ? *step.into : "files";
    const std::string shown = shownName(step.urls);
    const bool optional = step.optional.value_or(false);
    if (!pairs) {
        if (!optional)
            throw std::runtime_error("nothing was found under " + shown +
                                     ", so there are no files to save. It should name a field the reading above this one produced.");
        run.note("__nothing", step.id + ": nothing was found under " + shown);
        co_return;
    }
    // Unlike the case above, a list that was found but is empty is not an error even when the step
    // is required.
    if (pairs->empty()) {
        run.note("__nothing", step.id + ": " + shown + " held nothing on this one");
        co_return;
    }

    std::vector<std::string> refusals;
    int saved = 0;
    // Addresses past the first 60 are not tried and leave no line among the refusals.
    const std::size_t taken = std::min(pairs->size(), kMaxAddressesPerStep);
    for (std::size_t i = 0; i < taken; ++i) {
        const AddressPair& pair = (*pairs)[i];
        auto address = absoluteAddress(pair.url, run.pageAddress);
        if (!address) {
            refusals.push_back(shortAddress(pair.url) + " — not an address");
            continue;
        }
        if (!safeToFetch(*address, run.pageAddress)) {
            refusals.push_back(shortAddress(*address) + " — not https");
            continue;
        }
        std::string failure;
        try {
            const std::string target = *address;
            Fetched fetched = co_await fetchBytes(run.page, target);
            if (auto refusal = refusalOf(*address, fetched)) {
                refusals.push_back(*refusal);
                continue;
            }
            // refusalOf has already turned down types without an extension, so there is a value to
            // take.
            const std::string extension = *extensionFor(fetched.type);
            // Asked for only after the checks, so a refused address uses up no file number. The
            // path is recorded after the write, so a failed write leaves no path behind in the
            // data.
            const std::filesystem::path path = run.nextFile(extension);
            if (path.has_parent_path()) layout::ensureDirectory(path.parent_path().string());
            writeFileAtomic(path.string(), fetched.bytes);
            run.recordPath(key, path.string(), pair.row);
            ++saved;
        } catch (const std::exception& e) {
            failure = firstLineOf(e);
        }
        if (!failure.empty()) refusals.push_back(shortAddress(*address) + " — " + failure);
    }

    if (saved == 0) {
        const std::string sentence = "none of the " + std::to_string(pairs->size()) + " files could be saved: " + joinText(refusals, "; ");
        if (!optional) throw std::runtime_error(sentence);
        run.note("__missing", step.id + ": " + sentence);
    } else if (!refusals.empty()) {
        run.note("__refused", step.id + ": " + joinText(refusals, "; "));
    }
}

}  // namespace velka::browser
