// The board's store keeps the vault its maker gives it: a store made again with the start's
// vault finds it still open, stores made without one share their engine's, and with no store
// there is no vault to reach.
#include "store/board_store.hpp"

#include "store/credentials.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velka {
namespace store_vault_test {

using testing::TempFolder;

TEST(StoreVault, AStoreMadeAgainWithTheSameVaultFindsItStillOpen) {
    TempFolder dir;
    auto given = std::make_shared<Vault>();
    {
        Store first(dir.str(), nullptr, std::nullopt, given);
        EXPECT_EQ(&first.vault(), given.get());
        first.vault().setDirectory(dir.str());
        ASSERT_TRUE(first.vault().setPassphrase("kept open"));
        ASSERT_TRUE(first.vault().set("mail.password", "s3cret"));
    }
    Store again(dir.str(), nullptr, std::nullopt, given);
    EXPECT_EQ(&again.vault(), given.get());
    again.vault().setDirectory(dir.str());
    EXPECT_FALSE(again.vault().status().locked);
    EXPECT_EQ(again.vault().get("mail.password"), std::optional<std::string>("s3cret"));
}

// A start hands every store it makes the engine's vault; a store made without one (a test's)
// keeps its own, and sees nothing another store was lent.
TEST(StoreVault, AStoreMadeWithoutOneHasItsOwn) {
    TempFolder dir;
    Store made(dir.str());
    made.vault().lend({{"watch.pin", "1234"}});
    Store other(dir.str());
    EXPECT_NE(&other.vault(), &made.vault());
    EXPECT_FALSE(other.vault().has("watch.pin"));
    EXPECT_EQ(made.vault().get("watch.pin"), std::optional<std::string>("1234"));
}

}  // namespace store_vault_test
}  // namespace velka
