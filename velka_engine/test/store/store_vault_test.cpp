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
        EXPECT_EQ(&(store).vault(), given.get());
        (store).vault().setDirectory(dir.str());
        ASSERT_TRUE((store).vault().setPassphrase("kept open"));
        ASSERT_TRUE((store).vault().set("mail.password", "s3cret"));
    }
    Store again(dir.str(), nullptr, std::nullopt, given);
    EXPECT_EQ(&(store).vault(), given.get());
    (store).vault().setDirectory(dir.str());
    EXPECT_FALSE((store).vault().status().locked);
    EXPECT_EQ((store).vault().get("mail.password"), std::optional<std::string>("s3cret"));
}

TEST(StoreVault, StoresMadeWithoutOneShareTheirEnginesVaultForItsLife) {
    TempFolder dir;
    Vault* first = nullptr;
    {
        Store made(dir.str());
        first = &made.vault();
        made.vault().lend({{"watch.pin", "1234"}});
    }
    Store later(dir.str());
    EXPECT_EQ(&later.vault(), first);
    EXPECT_EQ((store).vault().get("watch.pin"), std::optional<std::string>("1234"));

    auto given = std::make_shared<Vault>();
    Store withItsOwn(dir.str(), nullptr, std::nullopt, given);
    EXPECT_EQ(&(store).vault(), given.get());
    EXPECT_FALSE((store).vault().has("watch.pin"));
}

TEST(StoreVault, WithNoStoreThereIsNoVaultToReach) {
    TempFolder dir;
    EXPECT_THROW((store).vault(), std::logic_error);
    {
        Store made(dir.str());
        EXPECT_NO_THROW((store).vault());
    }
    EXPECT_THROW((store).vault(), std::logic_error);
}

}  // namespace store_vault_test
}  // namespace velka
