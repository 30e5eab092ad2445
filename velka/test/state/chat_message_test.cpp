// The chat's message ids, and the removal of secrets from messages.
#include "state/chat_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velka::app {
namespace chat_message_test {

// The time 36 is written "10" in base 36, so both ids begin with "m10". What the counter adds
// after it keeps two ids of the same moment apart.
TEST(ChatMessageIds, AreMadeOfTheTimeAndACounterInBase36) {
    const auto first = newMessageId(36);
    const auto second = newMessageId(36);
    ASSERT_EQ(first.substr(0, 3), "m10");
    EXPECT_NE(first, second);
    EXPECT_EQ(second.substr(0, 3), "m10");
}

TEST(ChatRedaction, KeepsTrimmedSecretsOfFourOrMoreAndHidesThemInMessageTexts) {
    // Length counts after trimming: "  wxyz  " comes down to four characters, the shortest that is
    // kept, while "abc" has three.
    const auto kept = secretsToRedact({"abc", "  wxyz  ", "", "hunter22"});
    EXPECT_EQ(kept, (std::vector<std::string>{"wxyz", "hunter22"}));

    const auto plain = ChatMessage::fromJson(Json{{"id", "m1"}, {"text", "nothing here abc"}});
    const auto secret = ChatMessage::fromJson(Json{{"id", "m2"}, {"text", "use wxyz and hunter22, wxyz"}});
    const auto out = redactedMessages({plain, secret}, kept);
    ASSERT_EQ(out.size(), 2u);
    // This text holds only "abc", which is no kept secret, so the message must come back
    // unchanged.
    EXPECT_EQ(out[0], plain);
    EXPECT_EQ(out[1].text, "use [redacted] and [redacted], [redacted]");
    EXPECT_EQ(out[1].id, "m2");
}

}  // namespace chat_message_test
}  // namespace velka::app
