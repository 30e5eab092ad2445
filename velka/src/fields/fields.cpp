/*
 * Builds the parts that forms and lists are made of, from labelled blocks, notes, tags and buttons
 * to a row of fields, a drop-down, a list row, an icon tile and a secret field. Colours come in as
 * ThemeColors and are either written into style sheets or kept for painting. ListRow, IconTile and
 * SecretField install one accessibility factory, which reads their state from the live widget.
 * FieldRow measures and places its children with the same helpers, so the height it asks for fits
 * what it lays out. Pick holds new items back while its list is open, and SecretField brings its
 * editor, bullets and toggle into line in redraw.
 */
#include "fields/fields.hpp"

#include "base/iso_time.hpp"
#include "components/accessible_roles.hpp"
#include "components/elided_label.hpp"
#include "components/layouts.hpp"
#include "fields/secret_toggle.hpp"
#include "theme/colour_mix.hpp"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace velka::app {

namespace {

// A bare declaration ending in a semicolon, so it can be a whole sheet, be followed by more rules
// or stand inside a selector's braces.
QString colourRule(const QColor& colour) { return QStringLiteral("color: %1;").arg(sheetColor(colour)); }

// Starts from the widget's present font, so the family and the other traits stay as they are.
void setPixelSize(QWidget* widget, int size, QFont::Weight weight = QFont::Normal) {
    QFont font = widget->font();
    font.setPixelSize(size);
    font.setWeight(weight);
    widget->setFont(font);
}

// The label with its trailing control on the same baseline, 7 px after it.
QWidget* labelLine(const QString& text, QWidget* trailing, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = rowIn(line, 7);
    auto* label = new QLabel(text, line);
    label->setTextFormat(Qt::PlainText);
    setPixelSize(label, 12, QFont::Medium);
    row->addWidget(label, 0, Qt::AlignBaseline);
    if (trailing) row->addWidget(trailing, 0, Qt::AlignBaseline);
    // The stretch takes the spare width and keeps the label and its control together at the left.
    row->addStretch(1);
    return line;
}

// Presents a ListRow as a list item. Name and selection are read from the row on every question,
// so nothing here has to be updated when the row changes.
class AccessibleListRow final : public QAccessibleWidget {
public:
    explicit AccessibleListRow(ListRow* row) : QAccessibleWidget(row, QAccessible::ListItem) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<ListRow*>(widget())->titleLabel()->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = static_cast<ListRow*>(widget())->selected();
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    // Pressing through an assistive tool runs the row's own tap, which does nothing when the row
    // has no action.
    void doAction(const QString& action) override {
        if (action == pressAction()) static_cast<ListRow*>(widget())->tap();
    }
};

// Reports the field as a password only while its text is hidden, so the state follows the toggle.
class AccessibleSecret final : public QAccessibleWidget {
public:
    explicit AccessibleSecret(SecretField* field) : QAccessibleWidget(field, QAccessible::EditableText) {}
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.passwordEdit = !static_cast<SecretField*>(widget())->shown();
        return state;
    }
};

// Answers null for any other object, which lets Qt go on to the next factory. The secret field and
// the list row get their own interfaces because their state changes; a tile needs only the role of
// a graphic.
QAccessibleInterface* fieldsInterface(const QString&, QObject* object) {
    if (auto* row = qobject_cast<ListRow*>(object)) return new AccessibleListRow(row);
    if (auto* tile = qobject_cast<IconTile*>(object)) return new QAccessibleWidget(tile, QAccessible::Graphic);
    if (auto* secret = qobject_cast<SecretField*>(object)) return new AccessibleSecret(secret);
    return nullptr;
}

}  // namespace

// Puts a label line, the control and an optional hint under each other. The child may be null, and
// an empty hint makes no label at all.
QWidget* fieldBlock(const FieldBlockSpec& spec, QWidget* parent, const ThemeColors& colors) {
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    // Blocks stand directly under each other, so each brings its own gap above, except the first
    // of a form.
    column->setContentsMargins(0, spec.first ? 0 : 17, 0, 0);
    column->setSpacing(6);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(labelLine(spec.label, spec.trailing, block));
    if (spec.child) column->addWidget(spec.child);
    if (!spec.hint.isEmpty()) {
        auto* under = new QLabel(spec.hint, block);
        under->setObjectName(QStringLiteral("fieldHint"));
        under->setWordWrap(true);
        under->setTextFormat(Qt::PlainText);
        setPixelSize(under, 11);
        // The application's style sheet sets the size of every text: the size goes in the sheet too.
        under->setStyleSheet(colourRule(colors.muted) + QStringLiteral(" font-size: 11px;"));
        column->addWidget(under);
    }
    return block;
}

// Like fieldBlock but with no gap above and with a height that does not grow past its contents.
// The hint label exists only when the hint is not empty; a caller that wants to fill it in later
// has to pass some text, such as a space, and find it by its object name.
QWidget* labelled(const LabelledSpec& spec, QWidget* parent, const ThemeColors& colors) {
    auto* block = new QWidget(parent);
    block->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = columnIn(block, 6);
    column->addWidget(labelLine(spec.label, spec.trailing, block));
    if (spec.child) column->addWidget(spec.child);
    if (!spec.hint.isEmpty()) {
        auto* under = hint(spec.hint, std::nullopt, block, colors);
        under->setObjectName(QStringLiteral("fieldHint"));
        column->addWidget(under);
    }
    return block;
}

// Without a colour the theme's muted one is used. The text is plain unless the caller changes the
// format, so markup in it shows as written.
QLabel* hint(const QString& text, std::optional<QColor> color, QWidget* parent, const ThemeColors& colors) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    setPixelSize(label, 11);
    label->setStyleSheet(colourRule(color.value_or(colors.muted)) + QStringLiteral(" font-size: 11px;"));
    return label;
}

// Gives a widget even for an empty text, so callers can add the result without asking. The 12 px
// above the text belong to the box and vanish with it.
QWidget* note(const QString& text, QWidget* parent, const ThemeColors& colors) {
    auto* box = new QWidget(parent);
    if (text.isEmpty()) {
        // Nothing at all: no height, no width, not even in a layout.
        box->setFixedSize(0, 0);
        box->hide();
        return box;
    }
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 12, 0, 0);
    auto* label = new QLabel(text, box);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    setPixelSize(label, 12);
    label->setStyleSheet(colourRule(colors.note));
    column->addWidget(label);
    return box;
}

// Takes the children as its own and lays them out by hand, with no QLayout. A flex list shorter
// than the children is allowed; widthsAt fills in what is missing.
FieldRow::FieldRow(std::vector<QWidget*> children, std::vector<int> flex, QWidget* parent)
    : QWidget(parent), _children(std::move(children)), _flex(std::move(flex)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would never call heightForWidth, and the row would not
    // grow when its children stack.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (QWidget* child : _children) {
        child->setParent(this);
        // Changing the parent hides a widget, so each child is shown again. An owner that wants a
        // child hidden must hide it after handing it over.
        child->show();
    }
}

std::vector<QWidget*> FieldRow::shownChildren() const {
    // A child its owner hides takes no share and no gap.
    std::vector<QWidget*> shown;
    for (QWidget* child : _children)
        if (!child->isHidden()) shown.push_back(child);
    return shown;
}

// A single shown child counts as stacked at any width and so gets the full width.
bool FieldRow::sideBySide(int width) const { return shownChildren().size() >= 2 && width >= kSideBySideFrom; }

// Gives one width for each child passed in: the full width when they stack, otherwise shares of
// what the gaps leave, in proportion to their flex.
std::vector<int> FieldRow::widthsAt(const std::vector<QWidget*>& children, int width) const {
    std::vector<int> widths(children.size(), width);
    if (children.size() < 2 || width < kSideBySideFrom) return widths;
    std::vector<int> factors;
    for (QWidget* child : children) {
        // The factor is looked up by the child's place among all children, so hiding one does not
        // hand its factor to the next. A missing, zero or negative factor counts as 1, which also
        // keeps the total from being zero.
        const auto at = static_cast<std::size_t>(std::find(_children.begin(), _children.end(), child) - _children.begin());
        factors.push_back(at < _flex.size() && _flex[at] > 0 ? _flex[at] : 1);
    }
    const int total = std::accumulate(factors.begin(), factors.end(), 0);
    const int room = std::max(0, width - kGap * static_cast<int>(children.size() - 1));
    // Shares by running sums, so the widths add up to the room exactly.
    int before = 0;
    int sum = 0;
    for (std::size_t i = 0; i < factors.size(); ++i) {
        sum += factors[i];
        // With factors 1, 1 and 1 and a room of 100 the running ends are 33, 66 and 100, so the
        // widths are 33, 33 and 34. Rounding each share by itself would lose a pixel. The product
        // is made in long long so that it cannot overflow an int.
        const int upTo = static_cast<int>(static_cast<long long>(room) * sum / total);
        widths[i] = upTo - before;
        before = upTo;
    }
    return widths;
}

// Uses the height for this width where the child has one, as wrapping text does, and its hint
// otherwise, but never less than either of its minimums.
static int fieldRowChildHeight(QWidget* child, int width) {
    const int wanted = child->hasHeightForWidth() ? child->heightForWidth(width) : child->sizeHint().height();
    return std::max({wanted, child->minimumSizeHint().height(), child->minimumHeight()});
}

// Side by side the tallest child decides; stacked, the heights add up with a gap between them.
// Children of 30 and 50 need 50 in the first case and 80 plus one gap in the second. It has to
// agree with place, or children would be cut.
int FieldRow::heightForWidth(int width) const {
    const auto children = shownChildren();
    const auto widths = widthsAt(children, width);
    int height = 0;
    if (sideBySide(width)) {
        for (std::size_t i = 0; i < children.size(); ++i) height = std::max(height, fieldRowChildHeight(children[i], widths[i]));
        return height;
    }
    for (std::size_t i = 0; i < children.size(); ++i) height += (i ? kGap : 0) + fieldRowChildHeight(children[i], width);
    return height;
}

// The preferred width has the children beside each other at their own hints. The height is
// measured at no less than the width where they stand side by side, so narrow children do not make
// the row ask for its stacked height.
QSize FieldRow::sizeHint() const {
    const auto children = shownChildren();
    int width = 0;
    for (QWidget* child : children) width += child->sizeHint().width();
    width += kGap * std::max(0, static_cast<int>(children.size()) - 1);
    return {width, heightForWidth(std::max(width, kSideBySideFrom))};
}

// The widest child sets the limit, not their sum, because the row can stack them. The height is
// left to heightForWidth.
QSize FieldRow::minimumSizeHint() const {
    int width = 0;
    for (QWidget* child : shownChildren()) width = std::max(width, child->minimumSizeHint().width());
    return {width, 0};
}

// Decides between beside and stacked just as heightForWidth does, from the same width and the same
// shown children.
void FieldRow::place() {
    const int width = this->width();
    const auto children = shownChildren();
    const auto widths = widthsAt(children, width);
    if (sideBySide(width)) {
        int x = 0;
        for (std::size_t i = 0; i < children.size(); ++i) {
            // Aligned at their tops, each as tall as it wants.
            children[i]->setGeometry(x, 0, widths[i], fieldRowChildHeight(children[i], widths[i]));
            x += widths[i] + kGap;
        }
        return;
    }
    int y = 0;
    for (QWidget* child : children) {
        const int height = fieldRowChildHeight(child, width);
        child->setGeometry(0, y, width, height);
        y += height + kGap;
    }
}

void FieldRow::resizeEvent(QResizeEvent*) { place(); }

bool FieldRow::event(QEvent* event) {
    // Qt sends this when a child changes its size hint or is shown or hidden. With no QLayout to
    // handle it, the row tells its own parent and places the children itself, since its size may
    // stay the same and bring no resize event.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

Pick::Pick(QWidget* parent, const ThemeColors& colors)
    : QComboBox(parent), _chevron(colors.muted), _grey(colors.muted) {
    // The theme's sheet clears the drop-down area of fields marked so; the chevron is ours.
    setProperty("pick", true);
    // apply and itemEnabled cast the model to this type without a check, so it must not be
    // replaced by another kind.
    setModel(new QStandardItemModel(this));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The width asked for comes from a few characters and not from the longest item, so a long
    // name cannot widen the form.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(4);
    view()->setTextElideMode(Qt::ElideRight);
    // This signal comes from a person's choice or from choose, not from setCurrentIndex, so
    // showing a new state in apply does not report it back as a choice.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (itemEnabled(index) && _chosen) _chosen(index);
    });
}

void Pick::apply(Shown next) {
    // The open list shows what it showed when it opened; the person's choice in it is read
    // against those items. The new ones come when it closes.
    if (_popupOpen) {
        // Only the latest state is kept; one that was already waiting is overwritten.
        _waiting = std::move(next);
        return;
    }
    auto* items = static_cast<QStandardItemModel*>(model());
    const int count = static_cast<int>(next.entries.size());
    // Touches an item only where it differs. A new item starts enabled, so an enabled entry needs
    // nothing more than its name.
    auto look = [this](QStandardItem& item, const Entry& entry) {
        if (item.text() != entry.name) item.setText(entry.name);
        if (item.isEnabled() == entry.enabled) return;
        if (entry.enabled) {
            item.setFlags(item.flags() | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            // An empty value removes the grey set below, and the item goes back to the theme's own
            // text colour.
            item.setData(QVariant(), Qt::ForegroundRole);
        } else {
            item.setFlags(item.flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
            item.setForeground(_grey);
        }
    };
    // Only the rows that differ change; rows past the new end go, new ones are added after.
    for (int row = 0; row < std::min(count, items->rowCount()); ++row) look(*items->item(row), next.entries[row]);
    if (items->rowCount() > count) items->removeRows(count, items->rowCount() - count);
    for (int row = items->rowCount(); row < count; ++row) {
        auto* item = new QStandardItem(next.entries[row].name);
        look(*item, next.entries[row]);
        items->appendRow(item);
    }
    // Comes after the rows are in place, because the index counts in the new list and removing
    // rows may have moved the current one.
    if (currentIndex() != next.shown) setCurrentIndex(next.shown);
    // Replaced together with the items, so the index it is given refers to the list it was made
    // for.
    _chosen = std::move(next.chosen);
    if (isEnabled() != next.enabled) setEnabled(next.enabled);
}

// An index outside the list, such as -1 for no choice, finds no item and counts as disabled.
bool Pick::itemEnabled(int index) const {
    const auto* items = static_cast<const QStandardItemModel*>(model());
    const QStandardItem* item = items->item(index);
    return item && item->isEnabled();
}

// Chooses from code as a person would: setting the index alone would not run the callback, so
// activated is sent too. Disabled fields and items refuse.
void Pick::choose(int index) {
    if (!isEnabled() || !itemEnabled(index)) return;
    setCurrentIndex(index);
    Q_EMIT activated(index);
}

void Pick::showPopup() {
    if (!isEnabled()) return;
    // Raised before the list opens, so that a state arriving while it opens already waits.
    _popupOpen = true;
    QComboBox::showPopup();
    // The list also closes without passing here (its window deactivated): its hiding says so.
    if (QWidget* list = view()->window(); list && list != window()) list->installEventFilter(this);
}

void Pick::hidePopup() {
    QComboBox::hidePopup();
    closed();
}

// One closing can come here twice, from hidePopup and from the hiding of the list's window; the
// flag lets only the first through.
void Pick::closed() {
    if (!_popupOpen) return;
    _popupOpen = false;
    if (!_waiting) return;
    // After the choice that closed it has been read against the items it showed.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The list may have been opened again before this runs. The state then goes on
            // waiting, and the next closing brings it back here.
            if (!_waiting || _popupOpen) return;
            Shown next = std::move(*_waiting);
            // Cleared before apply, so the state is not applied a second time.
            _waiting.reset();
            apply(std::move(next));
        },
        Qt::QueuedConnection);
}

// Only listens: the event still goes on to the list's window.
bool Pick::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched == view()->window()) closed();
    return QComboBox::eventFilter(watched, event);
}

// The text as it is painted now, ellipsis included, worked out by the same function that
// paintEvent uses.
QString Pick::shownText() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return shownText(option);
}

QString Pick::shownText(const QStyleOptionComboBox& option) const {
    // The style draws the label a pixel in from each side of the edit field.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    return fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(0, field.width() - 2));
}

void Pick::paintEvent(QPaintEvent*) {
    // As the drop-down draws itself, but with its current text cut with an ellipsis where the
    // field ends: a style only clips it, mid-word.
    {
        // This painter lives in its own block because only one painter may be active on a widget,
        // and the chevron is drawn with another.
        QStylePainter frame(this);
        frame.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox option;
        initStyleOption(&option);
        frame.drawComplexControl(QStyle::CC_ComboBox, option);
        option.currentText = shownText(option);
        frame.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = _chevron;
    if (!isEnabled()) colour.setAlphaF(0.45);
    painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The chevron's middle lies 14 px from the right edge. In a field 200 wide and 34 high it is
    // (186, 17), and the line runs from (182, 15) down to (186, 19) and up to (190, 15).
    const QPointF centre(width() - 14.0, height() / 2.0);
    const QPointF points[] = {centre + QPointF(-4, -2), centre + QPointF(0, 2), centre + QPointF(4, -2)};
    painter.drawPolyline(points, 3);
}

// Without an action the button is still made but disabled. The connection keeps its own copy of
// the action and ends with the button.
QPushButton* linkButton(const QString& label, std::function<void()> onPressed, bool danger, QWidget* parent,
                        const ThemeColors& colors) {
    auto* button = new QPushButton(label, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; padding: 2px 4px; min-width: 0; min-height: 0; "
                                         "background: transparent; }")
                              .arg(colourRule(danger ? colors.danger : colors.note)));
    button->setEnabled(static_cast<bool>(onPressed));
    if (onPressed) QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

QToolButton* removeButton(std::function<void()> onPressed, const QString& tooltip, QWidget* parent,
                          const ThemeColors& colors) {
    auto* button = new QToolButton(parent);
    button->setText(QStringLiteral("\u2715"));
    button->setToolTip(tooltip);
    // The button shows nothing but a cross, so the tip is also what a screen reader says.
    button->setAccessibleName(tooltip);
    button->setMinimumSize(34, 34);
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral("QToolButton { %1 border: none; background: transparent; }")
                              .arg(colourRule(colors.muted)));
    button->setEnabled(static_cast<bool>(onPressed));
    if (onPressed) QObject::connect(button, &QToolButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

// Returns a reference into the colours passed in, which must live as long as it is used.
const ToneColors& toneColors(TagTone tone, const ThemeColors& colors) {
    switch (tone) {
        case TagTone::plain: return colors.tonePlain;
        case TagTone::good: return colors.toneGood;
        case TagTone::warn: return colors.toneWarn;
        case TagTone::bad: return colors.toneBad;
    }
    // Reached only by a value outside the enum, which is then drawn plain.
    return colors.tonePlain;
}

QLabel* tag(const QString& text, TagTone tone, QWidget* parent, const ThemeColors& colors) {
    const ToneColors& look = toneColors(tone, colors);
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    setPixelSize(label, 10, QFont::Medium);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; "
                                        "padding: 1px 7px; }")
                             .arg(sheetColor(look.text), sheetColor(look.fill), sheetColor(look.border)));
    // The tag may become narrower than its text but does not stretch, so spare room in a row stays
    // beside it.
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return label;
}

// Puts the leading widget, the texts and the trailing controls in one line, and the row becomes
// the parent of all of them. Without an action it keeps the ordinary cursor.
ListRow::ListRow(ListRowSpec spec, QWidget* parent, const ThemeColors& colors)
    : TapTarget(parent), _spec(std::move(spec)), _colors(colors) {
    installAccessibleFactory(fieldsInterface);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    if (_spec.onTap) setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(0);
    if (_spec.leading) {
        row->addWidget(_spec.leading);
        row->addSpacing(10);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // A long title (a task's, a template's) is cut with an ellipsis at the row's width: the row
    // never grows past the list that holds it, which would cut its border and its buttons.
    _title = new ElidedLabel(_spec.title, this);
    setPixelSize(_title, 13, QFont::Medium);
    _title->setStyleSheet(colourRule(_spec.muted ? colors.muted : colors.onSurface));
    texts->addWidget(_title);
    // Kept so that setTexts can add a subtitle to a row that was made without one.
    _texts = texts;
    if (!_spec.subtitle.isEmpty()) makeSubtitle();
    // Only the texts stretch, which pushes the trailing controls to the right edge.
    row->addLayout(texts, 1);
    for (QWidget* control : _spec.trailing) row->addWidget(control);
    setAccessibleName(_spec.title);
    _selection.setDuration(200);
    _selection.setStartValue(0.0);
    _selection.setEndValue(1.0);
    // Jumps to the end for a row that starts selected: 200 of 200 ms gives 1.0 and so the full
    // colours, with no fade when the list appears.
    _selection.setCurrentTime(_spec.selected ? 200 : 0);
    connect(&_selection, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

// Fades between the two looks. A change halfway turns the fade round from where it stands, so a
// row unselected 80 ms after being selected needs 80 ms to go back.
void ListRow::setSelected(bool selected) {
    if (selected == _spec.selected) return;
    _spec.selected = selected;
    _selection.setDirection(selected ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    _selection.start();
    // Names the part of the state that changed, not its new value; a listener reads that from the
    // row.
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

// Rewrites only what differs. The subtitle is stored before its label is made, because
// makeSubtitle reads it from there. An emptied subtitle hides the label and keeps it for later.
void ListRow::setTexts(const QString& title, const QString& subtitle) {
    if (title != _spec.title) {
        _spec.title = title;
        _title->setText(title);
        setAccessibleName(title);
    }
    if (subtitle != _spec.subtitle) {
        _spec.subtitle = subtitle;
        if (!_subtitle) makeSubtitle();
        _subtitle->setText(subtitle);
        _subtitle->setVisible(!subtitle.isEmpty());
    }
}

void ListRow::makeSubtitle() {
    _subtitle = new QLabel(_spec.subtitle, this);
    _subtitle->setObjectName(QStringLiteral("rowSubtitle"));
    _subtitle->setTextFormat(Qt::PlainText);
    _subtitle->setWordWrap(true);
    setPixelSize(_subtitle, 11);
    _subtitle->setStyleSheet(colourRule(_colors.muted));
    _texts->addWidget(_subtitle);
}

void ListRow::tap() {
    if (_spec.onTap) _spec.onTap();
}

void ListRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double at = _selection.currentValue().toDouble();
    QColor fill = mixed(_colors.rowFill, _colors.rowSelectedFill, at);
    // Hovering colours only a row that is not selected, so the selected look is not lost under the
    // pointer.
    if (hovered() && !_spec.selected) fill = _colors.raised;
    painter.setPen(QPen(mixed(_colors.rowBorder, _colors.rowSelectedBorder, at), 1));
    painter.setBrush(fill);
    // The half pixel on each side centres the 1 px border on whole pixels; without it the line
    // would be smeared over two and partly cut at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

IconTile::IconTile(const QString& name, const QString& image, QWidget* parent, const ThemeColors& colors)
    : QWidget(parent), _colors(colors) {
    installAccessibleFactory(fieldsInterface);
    setFixedSize(30, 30);
    setAccessibleName(name);
    // Text that is no data URL, or bytes that are no picture, leave the picture null, and
    // paintEvent then draws the letter.
    if (const auto bytes = decodeDataUrl(image)) _picture.loadFromData(*bytes);
    // The first character, whole even when it is a surrogate pair.
    const QString trimmed = name;
    // An empty name gets a question mark. Otherwise a high surrogate with another unit after it
    // takes two units, and any other first character takes one.
    if (trimmed.isEmpty()) _letter = QStringLiteral("?");
    else _letter = trimmed.left(trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1).toUpper();
}

void IconTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 8, 8);
    // Clips the picture to the rounded corners, since a pixmap is drawn as a full rectangle.
    painter.setClipPath(tile);
    if (!_picture.isNull()) {
        // Covering the tile: scaled to fill, the overflow cut.
        const QPixmap cover = _picture.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // The offsets are zero or negative and centre the picture: one of 60 by 30 keeps that size
        // in a tile of 30, starts at -15 and loses 15 px on each side.
        painter.drawPixmap((width() - cover.width()) / 2, (height() - cover.height()) / 2, cover);
        return;
    }
    painter.fillPath(tile, _colors.raised);
    painter.setPen(_colors.onSurface);
    QFont font = painter.font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignCenter, _letter);
}

QLabel* groupName(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    setPixelSize(label, 13, QFont::DemiBold);
    // The space above and below is part of the label, so a heading brings its own distance to any
    // column it is put in.
    label->setContentsMargins(0, 18, 0, 8);
    return label;
}

// Stands where a field or list would be when there is nothing to show, with a border and padding
// of its own.
QLabel* emptyField(const QString& text, QWidget* parent, const ThemeColors& colors) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %2; border-radius: 8px; padding: 10px 11px; }")
                             .arg(sheetColor(colors.muted), sheetColor(colors.outline)));
    return label;
}

// Makes either a multi-line or a one-line editor, and the other pointer stays null, which is how
// the remaining methods tell them apart. The first text is set before the change signal is
// connected, so it is not reported as a change. The mask exists only for several lines.
SecretField::SecretField(SecretFieldSpec spec, QWidget* parent, const ThemeColors& colors)
    : QWidget(parent), _spec(std::move(spec)), _colors(colors) {
    installAccessibleFactory(fieldsInterface);
    setAccessibleName(_spec.hint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const Qt::InputMethodHints quiet = Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    if (_spec.multiline) {
        _lines = new QPlainTextEdit(this);
        _lines->setInputMethodHints(quiet | Qt::ImhMultiLine);
        _lines->setPlaceholderText(_spec.hint);
        _lines->setPlainText(_spec.text);
        // With no margin of the document's own, the text starts exactly at the sheet's padding,
        // where placeOverlay also puts the bullets.
        _lines->document()->setDocumentMargin(0);
        _lines->setStyleSheet(QStringLiteral("QPlainTextEdit { padding: 10px 58px 10px 11px; }"));
        const int line = _lines->fontMetrics().lineSpacing();
        // Room for five to eight lines, plus 20 px of padding and 2 to spare. A line spacing of 15
        // gives heights from 97 to 142.
        _lines->setMinimumHeight(5 * line + 22);
        _lines->setMaximumHeight(8 * line + 22);
        _lines->installEventFilter(this);
        layout->addWidget(_lines);
        // The field cannot mask itself: a layer of bullets covers its transparent text and
        // lets the pointer through to it.
        _mask = new QLabel(_lines);
        _mask->setObjectName(QStringLiteral("secretBullets"));
        _mask->setAttribute(Qt::WA_TransparentForMouseEvents);
        _mask->setWordWrap(true);
        _mask->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        _mask->setTextFormat(Qt::PlainText);
        setPixelSize(_mask, 11);
        _mask->setStyleSheet(colourRule(colors.onSurface));
        connect(_lines, &QPlainTextEdit::textChanged, this, [this] {
            redraw();
            if (_spec.onChanged) _spec.onChanged(text());
        });
    } else {
        _line = new QLineEdit(this);
        _line->setPlaceholderText(_spec.hint);
        _line->setText(_spec.text);
        // The wide right margin keeps the text from running under the toggle.
        _line->setTextMargins(11 - 2, 10 - 2, 58 - 2, 10 - 2);
        connect(_line, &QLineEdit::textChanged, this, [this] {
            redraw();
            if (_spec.onChanged) _spec.onChanged(text());
        });
        // Return submits only here; in the multi-line editor it starts a new line.
        connect(_line, &QLineEdit::returnPressed, this, [this] {
            if (_spec.onSubmitted) _spec.onSubmitted();
        });
        _line->installEventFilter(this);
        layout->addWidget(_line);
        _line->setInputMethodHints(quiet);
    }
    // redraw uses the toggle without a check, so the toggle has to exist before the first call
    // below.
    _toggle = secretToggle(editor(), _shown, [this] { redraw(); }, colors);
    redraw();
}

QWidget* SecretField::editor() const { return _lines ? static_cast<QWidget*>(_lines) : _line; }

QString SecretField::text() const { return _lines ? _lines->toPlainText() : _line->text(); }

// An equal text is left alone, which keeps the cursor where it is and runs no callback. A
// different one goes through the editor's change signal and is reported like typing.
void SecretField::setText(const QString& text) {
    if (text == this->text()) return;
    if (_lines) _lines->setPlainText(text);
    else _line->setText(text);
}

// Empty for a one-line field, which masks itself, and whenever the bullets are not on screen.
QString SecretField::bullets() const { return _mask && _mask->isVisible() ? _mask->text() : QString(); }

// Sets the look from two facts, whether the secret is shown and whether there is any text. It runs
// on every change of the text and from the toggle, and it never alters the text itself.
void SecretField::redraw() {
    const bool filled = !text().isEmpty();
    if (_line) {
        _line->setEchoMode(_shown ? QLineEdit::Normal : QLineEdit::Password);
        const Qt::InputMethodHints quiet = Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
        // While hidden, the input method is also told that the text is hidden; once shown, the
        // text is no longer marked as sensitive but still gets no prediction.
        _line->setInputMethodHints(_shown ? quiet & ~Qt::ImhSensitiveData : quiet | Qt::ImhHiddenText);
        // The mask is "•" whatever the style would choose.
        _line->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    } else {
        QFont font = _lines->font();
        font.setFamily(_shown ? QString() : QStringLiteral("monospace"));
        if (!_shown) font.setPixelSize(11);
        QPalette palette = _lines->palette();
        // The characters stay in the editor and can be edited as usual; only their colour goes,
        // and the bullets take their place.
        palette.setColor(QPalette::Text, _shown ? _colors.onSurface : QColor(Qt::transparent));
        _lines->setPalette(palette);
        // A new sheet replaces the former one entirely, so the padding from the constructor is
        // repeated with the colour.
        _lines->setStyleSheet(QStringLiteral("QPlainTextEdit { padding: 10px 58px 10px 11px; color: %1; }")
                                  .arg(_shown ? sheetColor(_colors.onSurface) : QStringLiteral("transparent")));
        // Counts whole characters and not UTF-16 units, so an emoji made of a surrogate pair gives
        // one bullet. Line breaks count too, so the bullets do not show how the lines are divided.
        // The number stops at the limit for a very long secret.
        const auto count = std::min<qsizetype>(text().toUcs4().size(), kMostBullets);
        _mask->setText(QString(count, QChar(0x2022)));
        _mask->setVisible(!_shown && filled);
        placeOverlay();
    }
    nameSecretToggle(*_toggle, _shown);
    // There is nothing to reveal in an empty field, so the toggle appears with the first
    // character.
    _toggle->setVisible(filled);
    placeOverlay();
}

void SecretField::placeOverlay() {
    placeSecretToggle(*_toggle, TogglePlace::top);
    if (_mask) {
        const QWidget* field = editor();
        // Repeats the editor's padding, 11 left, 58 right and 10 above and below: an editor of 300
        // by 97 gets bullets in 231 by 77. The sheet's padding and these numbers have to change
        // together. A very small editor gives zero, not a negative size.
        _mask->setGeometry(11, 10, std::max(0, field->width() - 11 - 58), std::max(0, field->height() - 20));
        _mask->raise();
    }
}

void SecretField::resizeEvent(QResizeEvent*) { placeOverlay(); }

bool SecretField::eventFilter(QObject* watched, QEvent* event) {
    // The toggle and the bullets lie on the editor, which the layout can resize apart from this
    // widget, so its own resizing is followed as well.
    if (watched == editor() && event->type() == QEvent::Resize) placeOverlay();
    return QWidget::eventFilter(watched, event);
}

// Gives the bytes behind a data URL, or none when the prefix or the comma is missing or the Base64
// is broken. Without a Base64 mark the content is percent-decoded, so "data:,a%20b" gives "a b".
std::optional<QByteArray> decodeDataUrl(const QString& text) {
    if (!text.startsWith(QStringLiteral("data:"))) return std::nullopt;
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma < 0) return std::nullopt;
    const QString header = text.mid(5, comma - 5);
    const QByteArray content = text.mid(comma + 1).toUtf8();
    // The mark counts only as the last part of the header: "image/png;base64" has it, "image/png"
    // does not. An empty header still splits into one empty part, so there is a last part to read.
    const bool base64 = header.split(QLatin1Char(';')).last().trimmed().compare(QStringLiteral("base64"), Qt::CaseInsensitive) == 0;
    if (!base64) return QByteArray::fromPercentEncoding(content);
    // Base64 may itself be percent-encoded in a URL.
    QByteArray data = QByteArray::fromPercentEncoding(content);
    // Spaces and line breaks are taken out first, because the strict decoding below would stop at
    // them.
    data.replace(' ', "").replace('\n', "").replace('\r', "");
    // Decoding fails at a wrong character instead of skipping it, so damaged content gives none
    // and not altered bytes.
    auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

// Turns an ISO time into the machine's local time, to the minute. Month, day, hour and minute are
// padded, so month 3 and day 5 give "-03-05". A text that cannot be read as a time gives an empty
// string.
QString whenSaid(const QString& text) {
    const auto at = parseIso(text.trimmed().toStdString());
    if (!at) return {};
    const LocalTime local = toLocal(*at);
    return QString::fromStdString(std::to_string(local.year) + "-" + twoDigits(local.month) + "-" + twoDigits(local.day) +
                                  " " + twoDigits(local.hour) + ":" + twoDigits(local.minute));
}

}  // namespace velka::app
