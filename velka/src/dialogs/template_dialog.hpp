#pragma once
// The template dialog: the form a plug-in is built from. It shows the template's fields that
// apply to the answers given so far, keeps answers that depend on a choice consistent, names
// the required ones still blank, and hands every answer to the submit action its opener gives
// it; it closes with true once that action reports no error. It sends nothing itself. Editing
// a plug-in built earlier, values the board already keeps need not be typed again.

#include "model/bots.hpp"
#include "model/types.hpp"

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace velka::app {

class DialogFrame;

// A plug-in built earlier being changed: its nickname and the names of the values the board
// already stores for it.
struct TemplateEditing {
    std::string nickname;
    std::vector<std::string> held;

    bool operator==(const TemplateEditing&) const = default;
};

// What the dialog opens on: the template, the values known already (field name to text) and,
// for a plug-in built earlier, what is being edited.
struct TemplateRequest {
    TemplateDefinition template_;
    TemplateValues known;
    std::optional<TemplateEditing> editing;

    bool operator==(const TemplateRequest&) const = default;
};

// Given the nickname and every answer held; gives an error text to show, or none on success.
// It reports every failure as text and never fails itself.
using TemplateSubmit = std::function<QFuture<std::optional<std::string>>(std::string nickname, TemplateValues values)>;

// True once the answers were saved; nothing when the dialog was closed otherwise. `plugins` are
// the board's plug-ins, offered by fields that name one of them.
QFuture<std::optional<bool>> showTemplateDialog(QWidget* context, TemplateSubmit submit, TemplateRequest request,
                                                std::vector<Plugin> plugins);

// The form's rules, each on its own.
namespace template_form {

// The known values, then the first option of every choice or list field without an answer.
TemplateValues initialValues(const TemplateDefinition& form, const TemplateValues& known);
// The naming field's answer (else the answer named "nickname"), trimmed.
std::string nicknameOf(const TemplateDefinition& form, const TemplateValues& values);
// What the plug-in will be called: the prefix, "-" and the nickname as a slug; "" without one.
std::string willBe(const std::string& prefix, const std::string& nickname);
// The values with `name` set to `value`, and every field that depends on a changed answer set
// back to its default, in turn.
TemplateValues answered(const std::vector<TemplateField>& fields, TemplateValues values, const std::string& name,
                        const std::string& value);
// The fields shown for these answers, in order.
std::vector<const TemplateField*> shownFields(const TemplateDefinition& form, const TemplateValues& values);
// The error naming the shown required fields still blank ("" when none is), stored ones aside.
std::string missingText(const TemplateDefinition& form, const TemplateValues& values,
                        const std::optional<TemplateEditing>& editing);
// Whether the fields stand in two columns: more than 5 shown on a window at least 760 wide.
bool twoColumns(std::size_t shown, int windowWidth);
// The plug-ins a server field offers, in the board's order.
std::vector<Plugin> fittingPlugins(const std::optional<std::string>& serverPrefix, const std::vector<Plugin>& plugins);
// A plug-in as a server field names it: its label, else its name less its first word and dash,
// dashes read as blanks ("db-sales-main" is "sales main").
std::string shownServerName(const Plugin& plugin);
// A help text as rich text: web addresses are links (up to a blank or a comma), Google's
// access-scope addresses stay plain.
QString helpHtml(const std::string& help, const QString& linkColour);

}  // namespace template_form

// The measures of the form.
inline constexpr int kTemplateWideWindow = 760;
inline constexpr int kTemplateWideWidth = 820;
inline constexpr int kTemplateNarrowWidth = 520;
inline constexpr int kTemplateColumnGap = 18;
inline constexpr int kTemplateLineGap = 14;

}  // namespace velka::app
