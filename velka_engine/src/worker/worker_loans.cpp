/*
 * Keeps one entry per piece of work and rebuilds the vault's lent set from the remaining entries
 * whenever one is added or removed. A reference held by two loans therefore stays lent until both
 * are returned. Clearing bypasses the rebuild and empties the vault directly.
 */
#include "worker/worker_loans.hpp"

#include <algorithm>

namespace velka::worker_loans {

void Loans::apply() {
    SecretMap lent;
    for (const auto& [key, secrets] : _loans)
        for (const auto& [ref, value] : secrets) lent[ref] = value;
    _vault.lend(std::move(lent));
}

void Loans::lend(const std::string& key, SecretMap secrets) {
    std::erase_if(_loans, [&](const auto& loan) { return loan.first == key; });
    _loans.emplace_back(key, std::move(secrets));
    apply();
}

void Loans::giveBack(const std::string& key) {
    const auto before = _loans.size();
    std::erase_if(_loans, [&](const auto& loan) { return loan.first == key; });
    if (_loans.size() != before) apply();
}

bool Loans::any() const { return !_loans.empty(); }

void Loans::clear() {
    _loans.clear();
    _vault.giveBack();
}

}  // namespace velka::worker_loans
