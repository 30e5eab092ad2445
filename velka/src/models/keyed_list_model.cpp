#include "models/keyed_list_model.hpp"

namespace velka::app::list_detail {

std::vector<bool> longestIncreasing(const std::vector<int>& sequence) {
    // Patience sorting: `tails[k]` is the index of the smallest last entry of an increasing
    // run of length k + 1; `before` links each entry to the one ahead of it in its run.
    std::vector<int> tails;
    std::vector<int> before(sequence.size(), -1);
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        auto place = std::lower_bound(tails.begin(), tails.end(), sequence[i],
                                      [&sequence](int at, int value) { return sequence[static_cast<std::size_t>(at)] < value; });
        if (place != tails.begin()) before[i] = *(place - 1);
        if (place == tails.end()) tails.push_back(static_cast<int>(i));
        else *place = static_cast<int>(i);
    }
    std::vector<bool> chosen(sequence.size(), false);
    for (int at = tails.empty() ? -1 : tails.back(); at >= 0; at = before[static_cast<std::size_t>(at)])
        chosen[static_cast<std::size_t>(at)] = true;
    return chosen;
}

}  // namespace velka::app::list_detail
