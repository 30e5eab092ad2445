#pragma once
// The secrets a worker has been lent, kept per piece of work. The vault holds one lent set;
// a run, a chat turn or a watch that ends gives back only its own loan, so work still in
// progress keeps the secrets it was lent whatever ends before it.

#include "store/credentials.hpp"

#include <string>
#include <utility>
#include <vector>

namespace velka::worker_loans {

// One worker's loans; the worker that lends owns them.
class Loans {
public:
    // Lends into `vault`, which outlives the loans.
    explicit Loans(Vault& vault) : _vault(vault) {}

    // Lends these secrets for the piece of work under `key`, replacing that work's earlier loan.
    void lend(const std::string& key, SecretMap secrets);
    // Gives back the loan of that work only; the others stay lent.
    void giveBack(const std::string& key);
    // Whether any work holds a loan.
    bool any() const;
    // Forgets every loan and empties the vault's lent set.
    void clear();

private:
    // Hands the vault the union of the loans, a later loan of a reference winning.
    void apply();

    // In the order the loans were made.
    Vault& _vault;
    std::vector<std::pair<std::string, SecretMap>> _loans;
};

}  // namespace velka::worker_loans
