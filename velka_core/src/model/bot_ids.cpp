#include "model/bot_ids.hpp"

namespace velka {

std::string botIdFor(std::string_view name, const std::set<std::string>& taken) {
    std::string base;
    bool gap = false;
    for (const char raw : name) {
        char c = raw >= 'A' && raw <= 'Z' ? static_cast<char>(raw - 'A' + 'a') : raw;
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
