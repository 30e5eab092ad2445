#include "worker/worker_loans.hpp"

#include "platform/engine_state.hpp"
#include <algorithm>

namespace velka::worker_loans {

namespace {

struct LoansSlot {
    std::vector<std::pair<std::string, SecretMap>> value;
};

// In the order the loans were made; a later loan of the same reference wins.
std::vector<std::pair<std::string, SecretMap>>& loans() {
    return EngineState::current().slot<LoansSlot>().value;
}

void apply() {
    SecretMap lent;
    for (const auto& [key, secrets] : loans())
        for (const auto& [ref, value] : secrets) lent[ref] = value;
    vault().lend(std::move(lent));
}

}  // namespace

void lend(const std::string& key, SecretMap secrets) {
    auto& all = loans();
    std::erase_if(all, [&](const auto& loan) { return loan.first == key; });
    all.emplace_back(key, std::move(secrets));
    apply();
}

void giveBack(const std::string& key) {
    auto& all = loans();
    const auto before = all.size();
    std::erase_if(all, [&](const auto& loan) { return loan.first == key; });
    if (all.size() != before) apply();
}

bool any() { return !loans().empty(); }

void _clear() {
    loans().clear();
    vault().giveBack();
}

}  // namespace velka::worker_loans
