#include "dialogs/update_dialog.hpp"

#include "components/flow_layout.hpp"
#include "components/heard_buttons.hpp"
#include "components/keyed_rows.hpp"
#include "components/layouts.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/result_or.hpp"
#include "fields/fields.hpp"
#include "models/keyed_list_model.hpp"
#include "theme/theme_colors.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <optional>

namespace velka::app {

namespace {

using Rows = std::vector<UpdateItem>;

QString qText(const std::string& text) { return QString::fromStdString(text); }

bool sortable(UpdateKind kind) { return kind == UpdateKind::board || kind == UpdateKind::categories; }

bool fixedRow(const UpdateItem& row) { return row.note && !row.note->empty(); }

// The rows of the section shown, keyed by their id, so a read that changes one row tells the
// views that row.
class UpdateRowsModel final : public KeyedListModel<UpdateItem> {
public:
    using KeyedListModel::KeyedListModel;

protected:
    const std::string& keyOf(const UpdateItem& item) const override { return item.id; }
    QVariant dataOf(const UpdateItem& item, int role) const override {
        if (role == Qt::DisplayRole) return qText(item.title);
        if (role == Qt::ToolTipRole) return qText(item.detail);
        return {};
    }
};

// A section's chip: filled when its section is shown.
class KindChip final : public PageTabButton {
public:
    KindChip(const QString& label, QWidget* parent) : PageTabButton(label, parent) {
        setCursor(Qt::PointingHandCursor);
        // Reached by Tab like every control; heard as the page tab of its section, pressed
        // as a click chooses it.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(label);
        QFont font = this->font();
        font.setPixelSize(12);
        font.setWeight(QFont::Medium);
        setFont(font);
        setFixedHeight(26);
    }
    void setShown(bool shown) {
        setChecked(shown);
        update();
    }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(text()) + 22, 26};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const UpdateDialogColours colours = themeColors().updateDialog;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colours.chipShownFill);
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        if (hasFocus()) {
            // Where the keyboard stands.
            painter.setPen(QPen(colours.chipShownText, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        }
        painter.setPen(isChecked() ? colours.chipShownText : colours.chipText);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

enum class Glyph { edit, remove };

// A 26 by 26 button of a row showing its glyph, its text as the tooltip; tinted under the
// pointer (blue for edit, red for delete).
class RowAction final : public QToolButton {
public:
    RowAction(Glyph glyph, const QString& text, std::function<void()> onPressed, QWidget* parent)
        : QToolButton(parent), _glyph(glyph) {
        setObjectName(glyph == Glyph::edit ? QStringLiteral("editRow") : QStringLiteral("deleteRow"));
        setFixedSize(26, 26);
        setToolTip(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
        connect(this, &QToolButton::clicked, this, [onPressed = std::move(onPressed)] { onPressed(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemeColors& colors = themeColors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(_glyph == Glyph::edit ? colors.updateDialog.editHover : colors.updateDialog.deleteHover);
            painter.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        painter.setPen(QPen(colors.muted, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        const QPointF c = QRectF(rect()).center();
        if (_glyph == Glyph::edit) {
            // A pencil leaning right, its point at the bottom left.
            QPainterPath pencil;
            pencil.moveTo(c + QPointF(-5, 5));
            pencil.lineTo(c + QPointF(-4, 2));
            pencil.lineTo(c + QPointF(3, -5));
            pencil.lineTo(c + QPointF(5, -3));
            pencil.lineTo(c + QPointF(-2, 4));
            pencil.closeSubpath();
            painter.drawPath(pencil);
            return;
        }
        // A bin: the lid, its handle and the can.
        painter.drawLine(c + QPointF(-5.5, -3.5), c + QPointF(5.5, -3.5));
        painter.drawLine(c + QPointF(-1.5, -5.5), c + QPointF(1.5, -5.5));
        QPainterPath can;
        can.moveTo(c + QPointF(-4, -3.5));
        can.lineTo(c + QPointF(-3.2, 5.5));
        can.lineTo(c + QPointF(3.2, 5.5));
        can.lineTo(c + QPointF(4, -3.5));
        painter.drawPath(can);
    }

private:
    Glyph _glyph;
};

// One row of the list as it stands: the heading of its group when it begins one, and the row.
// A row whose item stays is the same cell, told its item again; its buttons and its tap name
// the item by id, so they act on that item wherever it has moved.
class RowCell final : public QWidget {
public:
    struct Actions {
        std::function<void(const std::string& id)> tap, edit, remove;
    };

    // A usable row has the two buttons and answers a tap; a fixed one is muted and has neither.
    RowCell(std::string id, bool fixed, bool tile, const QString& removeText, const Actions& actions, QWidget* parent)
        : QWidget(parent), _id(std::move(id)) {
        const ThemeColors& colors = themeColors();
        auto* lines = new QVBoxLayout(this);
        lines->setContentsMargins(0, 0, 0, 7);
        lines->setSpacing(0);
        _heading = new QLabel(this);
        _heading->setObjectName(QStringLiteral("groupHeading"));
        _heading->setTextFormat(Qt::PlainText);
        QFont font = _heading->font();
        font.setPixelSize(11);
        font.setWeight(QFont::DemiBold);
        _heading->setFont(font);
        _heading->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(sheetColor(colors.muted)));
        _heading->hide();
        lines->addWidget(_heading);
        if (tile) _tile = new IconTile(QString(), QString(), nullptr, colors);
        ListRowSpec spec{.leading = _tile, .muted = fixed};
        if (!fixed) {
            const std::string& key = _id;
            auto* edit = new RowAction(Glyph::edit, QStringLiteral("Edit"), [act = actions.edit, key] { act(key); }, nullptr);
            auto* remove = new RowAction(Glyph::remove, removeText, [act = actions.remove, key] { act(key); }, nullptr);
            auto* buttons = new QWidget;
            auto* pair = new QHBoxLayout(buttons);
            pair->setContentsMargins(8, 0, 0, 0);
            pair->setSpacing(6);
            pair->addWidget(edit);
            pair->addWidget(remove);
            edit->setParent(buttons);
            remove->setParent(buttons);
            spec.trailing = {buttons};
            spec.onTap = [act = actions.tap, key] { act(key); };
        }
        _row = new ListRow(std::move(spec), this, colors);
        _row->setObjectName(fixed ? QStringLiteral("fixedRow") : QStringLiteral("updateRow"));
        _row->setFocusPolicy(Qt::NoFocus);
        lines->addWidget(_row);
    }

    ListRow* row() const { return _row; }

    // The item's texts, the heading above it (none when empty) and whether it is selected.
    void tell(const UpdateItem& item, const QString& subtitle, const QString& heading, bool first, bool selected) {
        _row->setTexts(qText(item.title), subtitle);
        _row->setSelected(selected);
        if (heading != _heading->text()) _heading->setText(heading);
        _heading->setContentsMargins(0, first ? 0 : 8, 0, 6);
        _heading->setVisible(!heading.isEmpty());
        if (_tile) {
            // The tile is only a picture: a new name or icon puts a new one in its place.
            const std::pair<std::string, std::string> look{item.title, item.icon.value_or("")};
            if (look != _look) {
                auto* tile = new IconTile(qText(look.first), qText(look.second), _row);
                delete _row->layout()->replaceWidget(_tile, tile);
                _tile->deleteLater();
                _tile = tile;
                _look = look;
            }
        }
    }

private:
    std::string _id;
    QLabel* _heading = nullptr;
    ListRow* _row = nullptr;
    IconTile* _tile = nullptr;
    std::pair<std::string, std::string> _look;
};

class UpdateBody;

// The list area: the keys of the section and the rows it shows; in a sortable section a press
// anywhere on a usable row can drag it.
class ListArea final : public QWidget {
public:
    explicit ListArea(UpdateBody& body, QWidget* parent) : QWidget(parent), _body(body) {
        setObjectName(QStringLiteral("updateList"));
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QStringLiteral("Settings list"));
    }

    // The usable rows' cells in order, for dragging.
    std::vector<QPointer<QWidget>> cells;
    QPointer<QVBoxLayout> cellColumn;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int cellAt(int globalY) const;

    UpdateBody& _body;
    int _pressed = -1;
    int _dragging = -1;
    int _at = -1;
    QPoint _pressPoint;
};

// How a read shows while it is under way.
enum class Reading {
    shown,  // "Reading…" in place of the rows
    quiet,  // the rows as they were
};

class UpdateBody final : public QWidget {
public:
    UpdateBody(DialogHandle<bool> handle, UpdateDialogInputs inputs, int height)
        : _handle(std::move(handle)), _inputs(std::move(inputs)) {
        setObjectName(QStringLiteral("updateBody"));
        setFixedHeight(height);
        auto* column = columnIn(this);

        auto* strip = new QWidget(this);
        strip->setObjectName(QStringLiteral("kindStrip"));
        hearAsPageTabList(strip, QStringLiteral("Settings sections"));
        auto* flow = new FlowLayout(strip, 4, 4);
        flow->setContentsMargins(0, 0, 0, 0);
        for (const UpdateKind kind : allUpdateKinds()) {
            auto* chip = new KindChip(qText(std::string(labelOf(kind))), strip);
            chip->setObjectName(QStringLiteral("chip-") + qText(std::string(nameOf(kind))));
            connect(chip, &QPushButton::clicked, this, [this, kind] { show(kind); });
            flow->addWidget(chip);
            _chips.push_back(chip);
        }
        column->addWidget(strip);
        column->addSpacing(14);

        _meScroll = new QScrollArea(this);
        seeThroughScroll(_meScroll, QStringLiteral("meSection"));
        column->addWidget(_meScroll, 1);

        _list = new ListArea(*this, this);
        _listColumn = columnIn(_list);
        column->addWidget(_list, 1);
        makeListParts();

        _model = new UpdateRowsModel(this);
        // Every change of the rows redraws the section once, on the next turn of the loop.
        connect(_model, &QAbstractItemModel::modelReset, this, [this] { redrawSoon(); });
        connect(_model, &QAbstractItemModel::layoutChanged, this, [this] { redrawSoon(); });
        connect(_model, &QAbstractItemModel::rowsInserted, this, [this] { redrawSoon(); });
        connect(_model, &QAbstractItemModel::rowsRemoved, this, [this] { redrawSoon(); });
        connect(_model, &QAbstractItemModel::rowsMoved, this, [this] { redrawSoon(); });
        connect(_model, &QAbstractItemModel::dataChanged, this, [this] { redrawSoon(); });

        if (_inputs.boardChanges)
            _changes = _inputs.boardChanges(this, [self = QPointer<UpdateBody>(this)](std::vector<UpdateKind> sections) {
                if (self && std::find(sections.begin(), sections.end(), self->_kind) != sections.end()) self->readAgain();
            });
        redraw();
    }

    void start() {
        if (_inputs.startOn) return show(*_inputs.startOn);
        UpdateKind kind = UpdateKind::me;
        try {
            if (_inputs.savedKind)
                if (const auto saved = _inputs.savedKind())
                    if (const auto parsed = tryParseUpdateKind(*saved)) kind = *parsed;
        } catch (...) {
            // Preferences that cannot be read start on "Me".
        }
        show(kind);
    }

    UpdateKind kind() const { return _kind; }
    int selected() const { return _selected; }
    bool loading() const { return _loading; }
    const Rows& rows() const { return _model->items(); }

    Rows usable() const {
        Rows out;
        for (const auto& row : rows())
            if (!fixedRow(row)) out.push_back(row);
        return out;
    }
    Rows fixed() const {
        Rows out;
        for (const auto& row : rows())
            if (fixedRow(row)) out.push_back(row);
        return out;
    }

    void show(UpdateKind kind) {
        _kind = kind;
        _selected = 0;
        _again = false;
        // The rows of the section shown before are not this one's: "Reading…" until they come.
        _loading = kind != UpdateKind::me;
        redraw();
        if (_inputs.saveKind) {
            // Not waited for; a store that fails changes nothing but the next start.
            QTimer::singleShot(0, this, [save = _inputs.saveKind, name = std::string(nameOf(kind))] {
                try {
                    save(name);
                } catch (...) {
                }
            });
        }
        read();
    }

    // Reads the section shown, saying "Reading…" until its rows come.
    void read() { read(Reading::shown); }

    // The board changed what the section shows: read it again, keeping the rows on screen until
    // the new ones come. A read under way is never dropped for a newer one (a board that keeps
    // changing would then never show anything): one more read follows it, however many changes
    // came meanwhile.
    void readAgain() {
        if (_kind == UpdateKind::me) return;
        if (_reading) {
            _again = true;
            return;
        }
        read(Reading::quiet);
    }

    void read(Reading how) {
        const int generation = ++_generation;
        const UpdateKind kind = _kind;
        _again = false;
        if (kind == UpdateKind::me) {
            _reading = false;
            _model->setItems({});
            _loading = false;
            redraw();
            return;
        }
        _reading = true;
        if (how == Reading::shown) {
            _loading = true;
            redraw();
        }
        QFuture<Rows> asked;
        try {
            asked = _inputs.list ? _inputs.list(kind) : QtFuture::makeReadyFuture(Rows{});
        } catch (...) {
            asked = QtFuture::makeReadyFuture(Rows{});
        }
        QPointer<UpdateBody> self(this);
        auto apply = [self, generation, kind, how](Rows rows) {
            // Only the newest read of the section shown is applied.
            if (!self || !self->_handle.open() || generation != self->_generation || kind != self->_kind) return;
            self->_reading = false;
            const bool wasLoading = self->_loading;
            const std::string held = self->selectedId();
            self->_model->setItems(std::move(rows));
            self->_loading = false;
            // The selection stays on the row the person chose wherever a change moved it; when
            // that row went, on the place it stood.
            const Rows now = self->usable();
            const int count = static_cast<int>(now.size());
            const auto kept = std::find_if(now.begin(), now.end(), [&held](const UpdateItem& row) { return row.id == held; });
            if (!held.empty() && kept != now.end()) self->_selected = static_cast<int>(kept - now.begin());
            else if (self->_selected >= count) self->_selected = std::max(0, count - 1);
            // A quiet read changes only the rows that changed: the model tells the list.
            if (how == Reading::shown || wasLoading) {
                self->redraw();
                self->revealSelected();
                self->_list->setFocus(Qt::OtherFocusReason);
            }
            if (self->_again) self->read(Reading::quiet);
        };
        asked.then(this, [apply](QFuture<Rows> answer) {
            // A section that cannot be read shows empty.
            apply(resultOr(std::move(answer)));
        }).onCanceled(this, [apply] { apply({}); });
    }

    void choose(int index) {
        const auto rows = usable();
        if (index < 0 || index >= static_cast<int>(rows.size()) || !_inputs.open) return;
        afterwardsRead(_inputs.open(_kind, rows[static_cast<std::size_t>(index)].id));
    }

    void addOne() {
        if (_inputs.add) afterwardsRead(_inputs.add(_kind));
    }

    void removeAt(int index) {
        const auto rows = usable();
        if (index < 0 || index >= static_cast<int>(rows.size()) || !_inputs.remove) return;
        const UpdateItem row = rows[static_cast<std::size_t>(index)];
        const UpdateKind kind = _kind;
        QPointer<UpdateBody> self(this);
        _inputs.remove(kind, row.id, row.title).then(this, [self, kind, id = row.id](QFuture<bool> answer) {
            const bool gone = resultOr(std::move(answer), false);
            if (!gone || !self || !self->_handle.open() || kind != self->_kind) return;
            // No read follows: the board's change event reloads the list.
            auto kept = self->rows();
            std::erase_if(kept, [&id](const UpdateItem& each) { return each.id == id; });
            self->_model->setItems(std::move(kept));
            if (self->_selected > 0) --self->_selected;
            self->redraw();
        });
    }

    void reorder(int from, int to) {
        auto rows = usable();
        const int count = static_cast<int>(rows.size());
        if (from < 0 || from >= count || to < 0 || to >= count) return;
        const UpdateItem moved = rows[static_cast<std::size_t>(from)];
        rows.erase(rows.begin() + from);
        rows.insert(rows.begin() + to, moved);
        std::vector<std::string> ids;
        for (const auto& row : rows) ids.push_back(row.id);
        for (auto& row : fixed()) rows.push_back(std::move(row));
        _model->setItems(std::move(rows));
        _selected = to;
        redraw();
        revealSelected();
        if (_inputs.reorder) _inputs.reorder(_kind, std::move(ids));
    }

    bool onKey(QKeyEvent* event) {
        const int key = event->key();
        const bool keypad = event->modifiers().testFlag(Qt::KeypadModifier);
        const int count = static_cast<int>(usable().size());
        const bool valid = _selected >= 0 && _selected < count;
        const bool upOrDown = key == Qt::Key_Up || key == Qt::Key_Down;
        // A held key does not repeat the action; it is still the list's.
        if (event->isAutoRepeat()) return upOrDown || ((key == Qt::Key_Return || key == Qt::Key_Delete || key == Qt::Key_Backspace) && valid);
        if (upOrDown && event->modifiers().testFlag(Qt::AltModifier) && sortable(_kind)) {
            const int to = _selected + (key == Qt::Key_Up ? -1 : 1);
            if (to >= 0 && to < count) reorder(_selected, to);
            return true;
        }
        if (upOrDown) {
            if (count > 0) {
                // Only the two rows whose selection changed are told; no row is made again.
                _selected = key == Qt::Key_Up ? (_selected - 1 + count) % count : (_selected + 1) % count;
                showSelection();
                revealSelected();
            }
            return true;
        }
        // The main Enter only: the keypad's Enter goes on to the dialog.
        if (key == Qt::Key_Return && !keypad) {
            if (!valid) return false;
            choose(_selected);
            return true;
        }
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            if (!valid) return false;
            removeAt(_selected);
            return true;
        }
        return false;
    }

    void redraw() {
        _redrawPending = false;
        for (std::size_t i = 0; i < _chips.size(); ++i) _chips[i]->setShown(allUpdateKinds()[i] == _kind);
        const bool me = _kind == UpdateKind::me;
        _meScroll->setVisible(me);
        _list->setVisible(!me);
        if (me) {
            if (!_meScroll->widget() && _inputs.meForm) {
                if (QWidget* form = _inputs.meForm(_meScroll)) {
                    _meScroll->setWidget(form);
                    form->setAutoFillBackground(false);
                }
            }
            return;
        }
        drawList();
    }

private:
    void redrawSoon() {
        if (_redrawPending) return;
        _redrawPending = true;
        QTimer::singleShot(0, this, [this] {
            if (_redrawPending) redraw();
        });
    }

    void afterwardsRead(QFuture<void> done) {
        QPointer<UpdateBody> self(this);
        auto again = [self] {
            if (self && self->_handle.open()) self->read();
        };
        done.then(this, [again](QFuture<void> finished) {
            try {
                finished.waitForFinished();
            } catch (...) {
                // Their failures are told by the flows.
            }
            again();
        }).onCanceled(this, again);
    }

    QLabel* hintLabel(const QString& text, QWidget* parent) {
        auto* label = new QLabel(text, parent);
        label->setObjectName(QStringLiteral("updateHint"));
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        font.setPixelSize(12);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(sheetColor(themeColors().muted)));
        return label;
    }

    // The list's parts, made once: the hint, the rows' scroll and the add row. What a section
    // shows is set on them; a row is made only for an item that has none yet.
    void makeListParts() {
        _hint = hintLabel(QString(), _list);
        _hint->hide();
        _listColumn->addWidget(_hint);
        _scroll = fittingScroll(_list);
        seeThroughScroll(_scroll, QStringLiteral("updateRows"));
        _scroll->setFocusPolicy(Qt::NoFocus);
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("updateRowsContent"));
        _cellsColumn = columnIn(content);
        // Rows keep their own height; the list is only as tall as they are, and scrolls when
        // they are taller than the room.
        _cellsColumn->addStretch(1);
        _scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        _scroll->setWidget(content);
        // The card shows between and below the rows; setWidget turns the content's fill on.
        content->setAutoFillBackground(false);
        _scroll->hide();
        _listColumn->addWidget(_scroll);
        _list->cellColumn = _cellsColumn;
        _cells = std::make_unique<KeyedRows<RowCell>>(_cellsColumn);
        _addGap = new QWidget(_list);
        _addGap->setFixedHeight(2);
        _addGap->hide();
        _listColumn->addWidget(_addGap);
        QPointer<UpdateBody> self(this);
        _addRow = new ListRow({.onTap = [self] {
                                  if (self) self->addOne();
                              }},
                              _list);
        _addRow->setObjectName(QStringLiteral("addRow"));
        _addRow->setFocusPolicy(Qt::NoFocus);
        _addRow->hide();
        _listColumn->addWidget(_addRow);
        _listColumn->addStretch(1);
    }

    void showHint(const QString& text) {
        _hint->setText(text);
        _hint->show();
        _scroll->hide();
        _addGap->hide();
        _addRow->hide();
    }

    int usableIndexOf(const std::string& id) const {
        int index = 0;
        for (const auto& row : rows()) {
            if (fixedRow(row)) continue;
            if (row.id == id) return index;
            ++index;
        }
        return -1;
    }

    std::string selectedId() const {
        const Rows rows = usable();
        if (_selected < 0 || _selected >= static_cast<int>(rows.size())) return {};
        return rows[static_cast<std::size_t>(_selected)].id;
    }

    RowCell* makeCell(const std::string& key, const UpdateItem& item, bool fixed) {
        QPointer<UpdateBody> self(this);
        RowCell::Actions actions{
            .tap =
                [self](const std::string& id) {
                    if (!self) return;
                    const int index = self->usableIndexOf(id);
                    if (index < 0) return;
                    self->_selected = index;
                    self->showSelection();
                    self->choose(index);
                },
            .edit =
                [self](const std::string& id) {
                    if (self) self->choose(self->usableIndexOf(id));
                },
            .remove =
                [self](const std::string& id) {
                    if (self) self->removeAt(self->usableIndexOf(id));
                },
        };
        const QString removeText = _kind == UpdateKind::secrets ? QStringLiteral("Clear") : QStringLiteral("Delete");
        auto* cell = new RowCell(item.id, fixed, _kind == UpdateKind::plugins, removeText, actions,
                                 _cellsColumn->parentWidget());
        cell->setObjectName(qText(key));
        if (!fixed && sortable(_kind)) cell->row()->installEventFilter(_list);
        return cell;
    }

    // Tells every row whether it is the selected one.
    void showSelection() {
        const auto cells = _cells->rows();
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i]->row()->setSelected(static_cast<int>(i) == _selected && i < _usableCells);
    }

    // Scrolls the selected row into view, once the layout has placed it.
    void revealSelected() {
        const auto cells = _cells->rows();
        if (_selected < 0 || _selected >= static_cast<int>(std::min(cells.size(), _usableCells))) return;
        QPointer<QScrollArea> keep(_scroll);
        QPointer<QWidget> cell(cells[static_cast<std::size_t>(_selected)]);
        QTimer::singleShot(0, this, [keep, cell] {
            if (!keep || !cell) return;
            // A list just shown after "Reading…" still has its old, short view until its layouts
            // run: measured against that, the first row would be scrolled past its top.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            if (keep && cell) keep->ensureWidgetVisible(cell, 0, 0);
        });
    }

    void drawList() {
        if (!_cellsKind || *_cellsKind != _kind) {
            // Another section: its rows are other items.
            _cells->show({}, {}, {});
            _list->cells.clear();
            _usableCells = 0;
            _cellsKind = _kind;
            _scroll->verticalScrollBar()->setValue(0);
            const QString addText = qText(addTextOf(_kind));
            _addRow->setTexts(addText.isEmpty() ? QString() : QStringLiteral("+ ") + addText, QString());
        }
        if (_loading) return showHint(QStringLiteral("Reading…"));
        const bool adds = !addTextOf(_kind).empty();
        if (rows().empty() && !adds) return showHint(QStringLiteral("Nothing here yet."));
        _hint->hide();
        _hint->setText(QString());
        _scroll->show();
        _addGap->setVisible(adds);
        _addRow->setVisible(adds);

        const Rows usableRows = usable();
        const Rows fixedRows = fixed();
        std::vector<std::string> keys;
        keys.reserve(usableRows.size() + fixedRows.size());
        for (const auto& row : usableRows) keys.push_back("row-" + row.id);
        for (const auto& row : fixedRows) keys.push_back("fixed-" + row.id);
        const std::size_t usableCount = usableRows.size();
        auto itemAt = [&](std::size_t i) -> const UpdateItem& {
            return i < usableCount ? usableRows[i] : fixedRows[i - usableCount];
        };
        _cells->show(
            keys, [&](std::size_t i) { return makeCell(keys[i], itemAt(i), i >= usableCount); },
            [&](RowCell& cell, std::size_t i) {
                const UpdateItem& row = itemAt(i);
                if (i >= usableCount) return cell.tell(row, qText(row.note.value_or("")), QString(), false, false);
                const bool newGroup = i == 0 || usableRows[i - 1].group != row.group;
                const QString heading = newGroup && row.group ? qText(*row.group) : QString();
                cell.tell(row, qText(row.detail), heading, i == 0, static_cast<int>(i) == _selected);
            });
        _usableCells = usableCount;
        _list->cells.clear();
        if (sortable(_kind)) {
            const auto cells = _cells->rows();
            for (std::size_t i = 0; i < usableCount && i < cells.size(); ++i) _list->cells.push_back(cells[i]);
        }
    }

    DialogHandle<bool> _handle;
    UpdateDialogInputs _inputs;
    UpdateKind _kind = UpdateKind::me;
    UpdateRowsModel* _model = nullptr;
    bool _loading = true;
    int _selected = 0;
    int _generation = 0;
    // A read of the section shown is under way, and the board changed it again meanwhile.
    bool _reading = false;
    bool _again = false;
    bool _redrawPending = false;
    std::vector<KindChip*> _chips;
    QScrollArea* _meScroll = nullptr;
    ListArea* _list = nullptr;
    QVBoxLayout* _listColumn = nullptr;
    QLabel* _hint = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _cellsColumn = nullptr;
    QWidget* _addGap = nullptr;
    ListRow* _addRow = nullptr;
    // The rows of the section they were made for; the first `_usableCells` are the usable ones.
    std::unique_ptr<KeyedRows<RowCell>> _cells;
    std::optional<UpdateKind> _cellsKind;
    std::size_t _usableCells = 0;
    std::vector<Subscription> _changes;
};

void ListArea::keyPressEvent(QKeyEvent* event) {
    if (_body.onKey(event)) return event->accept();
    QWidget::keyPressEvent(event);
}

int ListArea::cellAt(int globalY) const {
    // The place under the pointer among the usable rows as they stand now; above the first the
    // first, below the last the last.
    if (!cellColumn || cells.empty()) return 0;
    const int count = std::min(static_cast<int>(cells.size()), cellColumn->count());
    for (int i = 0; i < count; ++i) {
        QWidget* cell = cellColumn->itemAt(i)->widget();
        if (!cell) continue;
        if (globalY < cell->mapToGlobal(QPoint(0, cell->height())).y()) return i;
    }
    return count - 1;
}

bool ListArea::eventFilter(QObject* watched, QEvent* event) {
    auto* row = qobject_cast<QWidget*>(watched);
    int index = -1;
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (cells[i] && row && row->parentWidget() == cells[i]) index = static_cast<int>(i);
    if (index < 0) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() != Qt::LeftButton) return false;
            _pressed = index;
            _dragging = -1;
            _pressPoint = press->globalPosition().toPoint();
            return false;
        }
        case QEvent::MouseMove: {
            auto* move = static_cast<QMouseEvent*>(event);
            if (_pressed < 0 || !(move->buttons() & Qt::LeftButton)) return false;
            const QPoint now = move->globalPosition().toPoint();
            if (_dragging < 0) {
                if ((now - _pressPoint).manhattanLength() < QApplication::startDragDistance()) return false;
                _dragging = _pressed;
                _at = _pressed;
                if (cells[static_cast<std::size_t>(_pressed)]) cells[static_cast<std::size_t>(_pressed)]->setCursor(Qt::ClosedHandCursor);
            }
            // The dragged row stands where it would land.
            const int to = cellAt(now.y());
            if (to != _at && cellColumn) {
                QWidget* cell = cells[static_cast<std::size_t>(_dragging)];
                cellColumn->removeWidget(cell);
                cellColumn->insertWidget(to, cell);
                _at = to;
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            const int from = _dragging;
            const int to = _at;
            _pressed = -1;
            _dragging = -1;
            if (from < 0) return false;
            // A drag is no tap.
            QTimer::singleShot(0, this, [this, from, to] {
                if (from != to) _body.reorder(from, to);
                else _body.redraw();
            });
            return true;
        }
        default: return false;
    }
}

}  // namespace

int updateBodyHeight(int windowHeight) {
    return std::clamp(static_cast<int>(0.6 * windowHeight), 260, 540);
}

std::string addTextOf(UpdateKind kind) {
    switch (kind) {
        case UpdateKind::categories: return "Add a category";
        case UpdateKind::roles: return "Add a role";
        case UpdateKind::bots: return "Add a bot";
        case UpdateKind::board: return "Add a column";
        case UpdateKind::tasks: return "Add a task";
        case UpdateKind::plugins: return "Add a plugin";
        case UpdateKind::skills: return "Add a skill";
        case UpdateKind::scripts: return "Add a script";
        case UpdateKind::recordings: return "Add a recording";
        case UpdateKind::me:
        case UpdateKind::workflows:
        case UpdateKind::secrets:
        case UpdateKind::machines: break;
    }
    return {};
}

QFuture<void> showUpdateDialog(QWidget* context, UpdateDialogInputs inputs) {
    QPointer<UpdateBody> body;
    const int height = updateBodyHeight(context ? context->window()->height() : 0);
    auto shown = showFramedDialog<bool>(context, [&](DialogHandle<bool> handle) -> QWidget* {
        const ThemeColors& colors = themeColors();
        body = new UpdateBody(handle, std::move(inputs), height);
        auto* close = outlinedButton(QStringLiteral("Close"), [handle] { handle.dismiss(); }, nullptr, colors);
        return new DialogFrame({.title = QStringLiteral("Settings"),
                                .body = body,
                                .actions = {close},
                                .width = 620},
                               handle.context());
    });
    if (body) body->start();
    return shown.then([](std::optional<bool>) {});
}

}  // namespace velka::app
