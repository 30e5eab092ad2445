/*
 * Checks the rule that decides from a label and a name whether they point to a secret. Either text
 * can be enough, but a label that asks for a person or an account outweighs a secret word in that
 * label.
 */
#include "model/secrets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velka {
namespace secrets_test {

TEST(LooksSecret, SecretWordsInTheNameOrInALabelThatDoesNotAskWho) {
    struct Case {
        std::string label;
        std::string name;
        bool secret;
    };
    // Words count whole and dashes or underscores separate them: "Private-Key" is secret, "Monkey"
    // and "Passwords" are not. A plain label does not outweigh a telling name, so "Host" with
    // db_password is secret.
    const std::vector<Case> cases = {
        {"Password", "pw", true},
        {"User name", "login", false},
        {"Token owner: which user", "owner", false},
        {"Keyboard layout", "layout", false},
        {"SSH key", "ssh", true},
        {"", "MY_TOKEN", true},
        {"Anything", "api_token", true},
        {"Which account should the token act as?", "account", false},
        {"Personal access token", "pat_value", true},
        {"Personal access token", "access", true},
        {"PAT", "x", true},
        {"Path to repo", "path", false},
        {"Author", "author", false},
        {"Auth header", "header", true},
        {"API key", "k", true},
        {"Your apikey", "k", true},
        {"Private-Key file", "file", true},
        {"Monkey name", "monkey", false},
        {"Passwords", "x", false},
        {"Passphrase", "x", true},
        {"Credential", "x", true},
        {"Key", "x", true},
        {"Host", "host", false},
        {"Username for the API token", "u", false},
        {"Whose account holds the secret", "w", false},
        {"Token the bot acts as", "t", true},
        {"Token: who it acts as", "t", false},
        {"Host", "db_password", true},
        {"Account ID of the token", "acct", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(looksSecret(c.label, c.name), c.secret) << c.label << " / " << c.name;
    }
}

}  // namespace secrets_test
}  // namespace velka
