#include "model/bot_ids.hpp"

#include "base/text.hpp"

namespace velka {

std::string botIdFor(std::string_view name, const std::set<std::string>& taken) {
    std::string base;
    bool gap = false;
    // Full Unicode lower-casing first, as the person's window and the engine both do: the Kelvin
    // sign becomes "k" and a dotted capital I becomes "i" with its dot, so neither letter is lost.
    for (const char c : lowerUnicode(name)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !base.empty()) base += '-';
            gap = false;
            base += c;
        } else {
            gap = true;
        }
    }
    if (base.empty()) base = "bot";
    std::string id = base;
    for (int n = 2; taken.count(id); ++n) id = base + "-" + std::to_string(n);
    return id;
}

}  // namespace velka
