#pragma once
// The small building blocks every dialog, the schedule editor and the "me" form are laid out
// from. They hold no board data: each shows what it is given and calls back into the view
// that built it. Only `SecretField` keeps a state of its own (whether its value is shown).

#include "components/data_url.hpp"
#include "components/tap_target.hpp"
#include "theme/theme.hpp"

#include <QByteArray>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWidget>

#include <any>
#include <cassert>
#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QVBoxLayout;
class QPlainTextEdit;
class QStyleOptionComboBox;

namespace velka::app {

// A label over a field, with an optional hint below and a small control beside the label
// ("optional"); 17 px above it unless it is the first block of its form.
struct FieldBlockSpec {
    QString label;
    QWidget* child = nullptr;
    QString hint;
    QWidget* trailing = nullptr;
    bool first = false;
};
QWidget* fieldBlock(const FieldBlockSpec& spec, QWidget* parent = nullptr, const ThemeColors& colors = {});

// The same, stretched across its width, only as tall as its content, its hint a `Hint`.
struct LabelledSpec {
    QString label;
    QWidget* child = nullptr;
    QString hint;
    QWidget* trailing = nullptr;
};
QWidget* labelled(const LabelledSpec& spec, QWidget* parent = nullptr, const ThemeColors& colors = {});

// Small text in `color`, grey when none.
QLabel* hint(const QString& text, std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr,
             const ThemeColors& colors = {});

// Light blue text 12 px below what stands above it; nothing at all when the text is empty.
QWidget* note(const QString& text, QWidget* parent = nullptr, const ThemeColors& colors = {});

// Children side by side from 440 px of width (shares by their flex factors, 10 apart), else
// stacked 10 apart; a single child is always stacked. A child its owner hides takes no place.
class FieldRow final : public QWidget {
    Q_OBJECT

public:
    FieldRow(std::vector<QWidget*> children, std::vector<int> flex = {}, QWidget* parent = nullptr);

    static constexpr int kSideBySideFrom = 440;
    static constexpr int kGap = 10;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Whether the children stand side by side at `width`.
    bool sideBySide(int width) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::vector<QWidget*> shownChildren() const;
    std::vector<int> widthsAt(const std::vector<QWidget*>& children, int width) const;
    void place();

    std::vector<QWidget*> _children;
    std::vector<int> _flex;
};

// One choice of a `Pick`.
template <typename T>
struct PickItem {
    T id;
    QString name;
    bool enabled = true;
};

// A drop-down over choices whose ids are values of any type with equality. It shows the item
// whose id equals the value, or no choice when none does; grey items cannot be chosen; while
// not enabled it does not open.
//
// A pick is made once and told what it shows again with `present`: the items are replaced
// inside the same control (only those that changed), the current item is kept, and nothing is
// replaced while its list is open — the new items wait until it closes, so a board that moves
// never closes a list the person has open nor takes their place in it.
class Pick final : public QComboBox {
    Q_OBJECT

public:
    template <typename T>
    static Pick* make(std::optional<T> value, std::vector<PickItem<T>> items, std::function<void(T)> onChanged,
                      bool enabled = true, QWidget* parent = nullptr, const ThemeColors& colors = {}) {
        auto* pick = new Pick(parent, colors);
        pick->_onChanged = std::move(onChanged);
        pick->present<T>(std::move(value), std::move(items), enabled);
        return pick;
    }

    // Shows these items, this value and this enabled state in the same control.
    template <typename T>
    void present(std::optional<T> value, std::vector<PickItem<T>> items, bool enabled = true) {
        Shown next;
        for (std::size_t i = 0; i < items.size(); ++i) {
            next.entries.push_back({items[i].name, items[i].enabled});
            if (next.shown < 0 && value && items[i].id == *value) next.shown = static_cast<int>(i);
        }
        const auto* onChanged = std::any_cast<std::function<void(T)>>(&_onChanged);
        assert(onChanged && "a pick is given items of the type it was made for");
        next.chosen = [items = std::move(items), onChanged = *onChanged](int index) {
            if (onChanged && index >= 0 && index < static_cast<int>(items.size())) onChanged(items[index].id);
        };
        next.enabled = enabled;
        apply(std::move(next));
    }

    // Whether the item at `index` can be chosen.
    bool itemEnabled(int index) const;
    // Chooses the item at `index` as a person would (nothing when it is grey).
    void choose(int index);
    void showPopup() override;
    void hidePopup() override;
    // Whether its list is open now.
    bool popupOpen() const { return _popupOpen; }
    // The current choice as drawn: cut with an ellipsis where the field ends.
    QString shownText() const;

protected:
    // The field's own chevron, drawn over the drop-down area the style sheet leaves clear.
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QString name;
        bool enabled;
        bool operator==(const Entry&) const = default;
    };
    struct Shown {
        std::vector<Entry> entries;
        int shown = -1;
        std::function<void(int)> chosen;
        bool enabled = true;
    };
    Pick(QWidget* parent, const ThemeColors& colors);
    QString shownText(const QStyleOptionComboBox& option) const;
    void apply(Shown next);
    void closed();

    std::any _onChanged;
    std::function<void(int)> _chosen;
    // What to show once the open list closes.
    std::optional<Shown> _waiting;
    bool _popupOpen = false;
    QColor _chevron;
    QColor _grey;
};

// A compact text button, red when it stands for a danger; disabled without an action.
QPushButton* linkButton(const QString& label, std::function<void()> onPressed, bool danger = false,
                        QWidget* parent = nullptr, const ThemeColors& colors = {});

// A close glyph in a target of at least 34 by 34; heard by its tooltip; disabled without an
// action.
QToolButton* removeButton(std::function<void()> onPressed, const QString& tooltip, QWidget* parent = nullptr,
                          const ThemeColors& colors = {});

enum class TagTone { plain, good, warn, bad };
const ToneColors& toneColors(TagTone tone, const ThemeColors& colors);
QLabel* tag(const QString& text, TagTone tone, QWidget* parent = nullptr, const ThemeColors& colors = {});

// A selectable card row: an optional leading control, the title and subtitle, optional
// trailing controls. Heard as a list item with its selected state.
struct ListRowSpec {
    QString title;
    QString subtitle;
    QWidget* leading = nullptr;
    std::vector<QWidget*> trailing;
    std::function<void()> onTap;
    bool selected = false;
    bool muted = false;
};
class ListRow final : public TapTarget {
    Q_OBJECT

public:
    explicit ListRow(ListRowSpec spec, QWidget* parent = nullptr, const ThemeColors& colors = {});

    bool selected() const { return _spec.selected; }
    void setSelected(bool selected);
    // Shows new texts in the same row: a row kept while its item changes is told them here.
    void setTexts(const QString& title, const QString& subtitle);
    void tap();
    QLabel* titleLabel() const { return _title; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void tapped() override { tap(); }

private:
    void makeSubtitle();

    ListRowSpec _spec;
    ThemeColors _colors;
    QLabel* _title = nullptr;
    // Made with the first subtitle the row shows.
    QLabel* _subtitle = nullptr;
    QVBoxLayout* _texts = nullptr;
    QVariantAnimation _selection;
};

// A 30 by 30 tile: the picture of a data URL, else the name's first character upper-cased,
// "?" for an empty name. Heard as a graphic named by `name`.
class IconTile final : public QWidget {
    Q_OBJECT

public:
    IconTile(const QString& name, const QString& image = {}, QWidget* parent = nullptr, const ThemeColors& colors = {});

    bool hasPicture() const { return !_picture.isNull(); }
    // The letter drawn when there is no picture.
    const QString& letter() const { return _letter; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _letter;
    QPixmap _picture;
    ThemeColors _colors;
};

// A heading between groups of a form: 18 px above, 8 below.
QLabel* groupName(const QString& text, QWidget* parent = nullptr);

// What stands where a field would be when there is nothing to choose.
QLabel* emptyField(const QString& text, QWidget* parent = nullptr, const ThemeColors& colors = {});

// A field for a secret, hidden until the person asks to see it. A single line masks itself
// with "•"; several lines hide their text under a layer of at most 400 bullets. "Show"/"Hide"
// stands in the corner only while the field holds text. Whether the value is shown lives and
// dies with the control.
struct SecretFieldSpec {
    QString text;
    QString hint;
    std::function<void(const QString&)> onChanged;
    std::function<void()> onSubmitted;
    bool multiline = false;
};
class SecretField final : public QWidget {
    Q_OBJECT

public:
    explicit SecretField(SecretFieldSpec spec, QWidget* parent = nullptr, const ThemeColors& colors = {});

    QString text() const;
    // The dialog replacing or clearing the value.
    void setText(const QString& text);
    bool shown() const { return _shown; }
    // The Show/Hide button; hidden while the field is empty.
    QPushButton* toggle() const { return _toggle; }
    // The bullets drawn over a hidden field of several lines; empty when none are drawn.
    QString bullets() const;
    // The editor: a QLineEdit for one line, a QPlainTextEdit for several.
    QWidget* editor() const;

    static constexpr int kMostBullets = 400;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    void placeOverlay();

    SecretFieldSpec _spec;
    ThemeColors _colors;
    bool _shown = false;
    QLineEdit* _line = nullptr;
    QPlainTextEdit* _lines = nullptr;
    QLabel* _mask = nullptr;
    QPushButton* _toggle = nullptr;
};

// The bytes of a data URL ("data:" and RFC 2397), or nothing for anything else.
std::optional<QByteArray> decodeDataUrl(const QString& text);
// A written data URL reads the same through either form.
inline std::optional<QByteArray> decodeDataUrl(const char* text) { return decodeDataUrl(std::string_view(text)); }

// A stored time as shown beside comments and runs, in local time: "2024-03-05 08:04"; the
// empty text when the text is not a time.
QString whenSaid(const QString& text);

}  // namespace velka::app
