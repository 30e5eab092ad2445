#pragma once
// The groups of the typed board API over the board's own records: columns and the person,
// tasks, bots, roles, categories, model providers, plug-ins and skills.

#include "api/ops_group.hpp"
#include "base/json.hpp"
#include "model/bots.hpp"
#include "model/normalize.hpp"
#include "model/providers.hpp"
#include "model/roles.hpp"
#include "model/types.hpp"

#include <QFuture>

#include <string>
#include <vector>

namespace velka {

class BoardOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<std::vector<Column>> load() const;
    QFuture<Json> save(const std::vector<Column>& columns) const;
    QFuture<Json> me() const;
    // `me` is the person's details as the caller made them.
    QFuture<Json> saveMe(Json me) const;
    QFuture<bool> setUserPhoto(std::string dataUrl) const;
    QFuture<Json> clearUserPhoto() const;
    QFuture<Json> machine() const;
    QFuture<std::vector<Json>> machines() const;
};

class TaskOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    // A task without a category is read as the first of `lists`. A task kept without a
    // recurrence is given a default one with a new schedule; when `before` (the list as read
    // last time) gave that task a default one already, it keeps that, so an unchanged task
    // reads as the same value again.
    QFuture<std::vector<Task>> load(BoardLists lists = {}, const std::vector<Task>& before = {}) const;
    // The task of that id alone, read as `load` reads it: a list of it, or an empty one when
    // the board no longer holds it. A board that answers with every task still gives this one.
    QFuture<std::vector<Task>> loadOne(std::string taskId, BoardLists lists = {}, const std::vector<Task>& before = {}) const;
    // The board's tasks as it hands them out, unread: for a caller after a key or two of each
    // (the ids and numbers a new task must not take).
    QFuture<std::vector<Json>> maps() const;
    // Refused by the board when it already holds a task with the same id.
    QFuture<Json> create(Json task) const;
    QFuture<Json> patch(std::string taskId, Json changes) const;
    QFuture<Json> remove(std::string taskId) const;
    // Each changes the comments the board holds when it arrives: one made meanwhile stays.
    // `comment` is the comment's map; a comment the task already has (by id) is not added
    // again. True when the board changed.
    QFuture<bool> addComment(std::string taskId, Json comment) const;
    QFuture<bool> editComment(std::string taskId, std::string commentId, std::string text) const;
    QFuture<bool> removeComment(std::string taskId, std::string commentId) const;
};

class BotOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    // A bot without a category or columns takes them from `lists`.
    QFuture<std::vector<Bot>> load(BoardLists lists = {}) const;
    QFuture<bool> remove(std::string botId) const;
};

class RoleOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<std::vector<Role>> load() const;
    QFuture<Json> save(const std::vector<Role>& roles) const;
};

class CategoryOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    // Fails when a category's "id" or "name" is there and not a text.
    QFuture<std::vector<Category>> load() const;
    QFuture<Json> save(const std::vector<Category>& categories) const;
};

class ProviderOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<std::vector<ProviderSettings>> load() const;
};

class PluginOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<std::vector<Plugin>> load() const;
    QFuture<Json> save(const std::vector<Plugin>& plugins) const;
};

class SkillOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<std::vector<Skill>> load() const;
    QFuture<Json> save(const std::vector<Skill>& skills) const;
};

}  // namespace velka
