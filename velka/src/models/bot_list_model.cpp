/*
 * Describes a bot to the shared record list: a getter for its name and a table of further roles,
 * both handed over at construction.
 */
#include "models/bot_list_model.hpp"

namespace velka::app {

namespace {

// The state goes out as its name's text, not as a number.
const RecordRole<Bot> kBotRoles[] = {
    {BotListModel::RoleNameRole, "role", [](const Bot& bot) -> QVariant { return QString::fromStdString(bot.role); }},
    {BotListModel::StateRole, "state", [](const Bot& bot) -> QVariant { return textOf(nameOf(bot.state)); }},
    {BotListModel::AvatarRole, "avatar", [](const Bot& bot) -> QVariant { return QString::fromStdString(bot.avatar); }},
    {BotListModel::CategoryRole, "categoryId",
     [](const Bot& bot) -> QVariant { return QString::fromStdString(bot.categoryId); }},
};

}  // namespace

BotListModel::BotListModel(QObject* parent)
    : RecordListModel([](const Bot& bot) -> QVariant { return QString::fromStdString(bot.name); }, kBotRoles, parent) {}

}  // namespace velka::app
