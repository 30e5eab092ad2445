/*
 * Turns chat messages into list rows: the table pairs each role with its name and the reading of
 * one message, and the constructor hands it to the base together with the reader of the row's
 * text. The base searches the table on each request.
 */
#include "models/message_list_model.hpp"

namespace velka::app {

namespace {

const RecordRole<ChatMessage> kMessageRoles[] = {
    {MessageListModel::AuthorRole, "author",
     [](const ChatMessage& message) -> QVariant { return QString::fromStdString(message.author); }},
    {MessageListModel::AuthorTypeRole, "authorType",
     [](const ChatMessage& message) -> QVariant { return textOf(nameOf(message.authorType)); }},
    {MessageListModel::AtRole, "at", [](const ChatMessage& message) -> QVariant { return QString::fromStdString(message.at); }},
    {MessageListModel::BotRole, "botId",
     [](const ChatMessage& message) -> QVariant {
         // A message without a bot answers an empty string, not an invalid variant.
         return message.botId ? QString::fromStdString(*message.botId) : QString();
     }},
    {MessageListModel::AskingRole, "asking", [](const ChatMessage& message) -> QVariant { return message.asking.has_value(); }},
};

}  // namespace

MessageListModel::MessageListModel(QObject* parent)
    : RecordListModel([](const ChatMessage& message) -> QVariant { return QString::fromStdString(message.text); },
                      kMessageRoles, parent) {}

}  // namespace velka::app
