/*
 * Builds the widgets that stand as rows in the chat: a message bubble beside an avatar column, a
 * centred system line, a row of moving dots for a bot that is replying, and the text of an empty
 * chat. MessageList makes a row with its inputs, then tells the same row of later changes through
 * present(), setPhotos() and setWidthLimit(), so the row keeps its fold and its place. Sheet
 * colours are read from the theme when a widget is built, while the bubbles and dots read them at
 * each paint. Lengths are written in the panel's own units; painted shapes and bot portraits
 * multiply them by the panel's zoom themselves.
 */
#include "components/message_rows.hpp"

#include "components/avatar.hpp"
#include "components/chat_link.hpp"
#include "components/layouts.hpp"
#include "components/plain_text.hpp"
#include "components/said.hpp"
#include "components/you_avatar.hpp"
#include "components/zoom_looks.hpp"
#include "components/zoomed_panel.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace velka::app {

namespace {

QString rowText(const std::string& text) { return QString::fromStdString(text); }

// A label's colour and size in its own sheet: the application's sheet sizes every widget's
// text, and only a sheet nearer the label wins over it. The sheet's lengths follow the zoom.
QString rowSheet(const QColor& colour, int pixels, int weight = 400, const QString& more = {}) {
    // The chained arg() calls fill the lowest marker left each time, so their order must match the
    // markers. `more` goes in last and brings its own closing semicolon; the space before it is
    // added only when there is something to add.
    return QStringLiteral("color: %1; background: transparent; font-size: %2px; font-weight: %3;%4")
        .arg(sheetColor(colour))
        .arg(pixels)
        .arg(weight)
        .arg(more.isEmpty() ? QString() : QStringLiteral(" ") + more);
}

constexpr char kRowMonospace[] = "font-family: \"DejaVu Sans Mono\", Consolas, Menlo, monospace;";

// A label whose text is cut with an ellipsis when it does not fit.
class RowElidedLabel final : public QLabel {
public:
    // The whole text is set at first; the cut is made in resizeEvent(), once the label has a
    // width. _full stays uncut throughout and is what tooltip, accessible name and size hint come
    // from.
    RowElidedLabel(QString text, QWidget* parent = nullptr) : QLabel(parent), _full(std::move(text)) {
        // A name is the board's: shown as written, in the label and in its tooltip.
        setTextFormat(Qt::PlainText);
        setToolTip(plainToolTip(_full));
        setAccessibleName(_full);
        setMinimumWidth(0);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setText(_full);
    }
    // A QLabel that does not wrap asks for at least its whole text. With a least width of 0 the
    // layout may squeeze this one, and the ellipsis takes up the loss.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override {
        // Measured on the full text, not on the cut text the label holds. Otherwise a label once
        // cut would ask only for its cut width and would not grow back when room returns. The
        // added pixel is slack over the measured advance.
        return {fontMetrics().horizontalAdvance(_full) + 1, QLabel::sizeHint().height()};
    }
    const QString& full() const { return _full; }
    void setFull(QString text) {
        if (text == _full) return;
        _full = std::move(text);
        setToolTip(_full);
        setAccessibleName(_full);
        // The width may stay as it is, so no resize can be counted on to make the cut; it is made
        // here for the present width. updateGeometry() then has the layout ask for the new hint,
        // which may bring a resize and another cut.
        QLabel::setText(fontMetrics().elidedText(_full, Qt::ElideRight, width()));
        updateGeometry();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // Cut from _full each time, so letters come back as the label widens. Setting text here
        // does not start a loop of layouts, since the width hint depends on _full alone.
        QLabel::setText(fontMetrics().elidedText(_full, Qt::ElideRight, width()));
        QLabel::resizeEvent(event);
    }

private:
    QString _full;
};

// The bubble's rounded fill: the person's own lighter blue, or the others'.
class RowBubble final : public QFrame {
public:
    RowBubble(bool own, QWidget* parent = nullptr) : QFrame(parent), _own(own) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    static constexpr double kRadius = 10;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ThemeColors& colors = themeColors();
        painter.setPen(QPen(_own ? colors.chat.ownBubbleBorder : colors.chat.bubbleBorder, 1));
        painter.setBrush(_own ? colors.chat.ownBubbleFill : colors.chat.bubbleFill);
        const double radius = ZoomedPanel::scaled(this, kRadius);
        // The pen is 1 px wide and centred on the outline, so half a pixel of inset keeps the
        // whole border inside the widget: a 100 × 40 bubble is outlined from 0.5, 0.5 to 99.5,
        // 39.5. The radius follows the zoom, the pen does not.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }

private:
    bool _own;
};

// A gap is a widget rather than layout spacing, so it can be hidden together with what it sets
// apart, as MessageRow does with the gap above its Open button. Only the length along the
// orientation is given; the other is passed as -1.
QWidget* rowGap(int pixels, Qt::Orientation orientation) {
    auto* spacer = new QWidget;
    if (orientation == Qt::Vertical) setZoomedFixedSize(spacer, -1, pixels);
    else setZoomedFixedSize(spacer, pixels, -1);
    return spacer;
}

QLabel* rowLabel(const QString& text, const QColor& colour, int pixels, int weight = 400) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(rowSheet(colour, pixels, weight));
    return label;
}

// The one row of avatar column, 10 px and bubble, on the message's side.
QHBoxLayout* rowSides(QWidget* row, QWidget* avatar, QWidget* bubble, bool own) {
    // The bubble takes the stretch and the avatar keeps its width. The 10 px gap and the column's
    // 44 px are counted again in the setWidthLimit() methods, so a change here must be made there
    // too.
    auto* layout = rowIn(row);
    if (own) {
        layout->addWidget(bubble, 1);
        layout->addWidget(rowGap(10, Qt::Horizontal));
        layout->addWidget(avatar, 0, Qt::AlignTop);
    } else {
        layout->addWidget(avatar, 0, Qt::AlignTop);
        layout->addWidget(rowGap(10, Qt::Horizontal));
        layout->addWidget(bubble, 1);
    }
    return layout;
}

// The stretch on the far side takes the spare width, so the row hugs its own side at the width it
// asks for, up to the maximum that setWidthLimit() puts on it.
void rowOnSide(QWidget* outer, QWidget* row, bool own) {
    auto* layout = new QHBoxLayout(outer);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    if (own) layout->addStretch(1);
    layout->addWidget(row, 0);
    if (!own) layout->addStretch(1);
}

}  // namespace

// A stamp is tried with milliseconds first, then without. One that neither form reads gives an
// empty string, so the time label stays blank. The time is shown in the local zone; a stamp that
// names no zone is taken as local already.
QString clockTime(const std::string& at, const QLocale& locale) {
    const auto when = QDateTime::fromString(rowText(at), Qt::ISODateWithMs);
    const auto read = when.isValid() ? when : QDateTime::fromString(rowText(at), Qt::ISODate);
    if (!read.isValid()) return {};
    const QTime time = read.toLocalTime().time();
    // A locale whose short time format has no AM/PM marker keeps a 24-hour clock.
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1Char('a'), Qt::CaseInsensitive))
        return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QLatin1Char('0')).arg(time.minute(), 2, 10, QLatin1Char('0'));
    // Hours 0 and 12 are both written 12, and the hour is not padded while the minutes are: 0:05
    // gives "12:05 AM", 12:00 gives "12:00 PM" and 13:05 gives "1:05 PM".
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString clockTime(const std::string& at) { return clockTime(at, QLocale::system()); }

QString openLabel(OpensKind kind) {
    switch (kind) {
    case OpensKind::task: return QStringLiteral("Open Task");
    case OpensKind::bot: return QStringLiteral("Open Bot");
    case OpensKind::role: return QStringLiteral("Open Role");
    case OpensKind::plugin: return QStringLiteral("Open plugin");
    }
    // Reached only by a value outside the kinds named above; the button would then have no label.
    // A new kind needs its own case.
    return {};
}

// The warning flag changes the object name, the text colour and the border; the fill is the same
// for both. The sheet sets the minimum sizes to 0 so that a minimum from a sheet farther out does
// not widen the button.
OpenButton::OpenButton(const QString& label, bool warning, QWidget* parent) : QPushButton(label, parent), _warning(warning) {
    setObjectName(warning ? QStringLiteral("openWarning") : QStringLiteral("openPlain"));
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const ThemeColors& colors = themeColors();
    setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %2; background: %3; border-radius: 6px;"
                                 " padding: 3px 9px; min-width: 0px; min-height: 0px; font-size: 10px; font-weight: 600; }")
                      .arg(sheetColor(warning ? colors.chat.openWarningText : colors.chat.openText),
                           sheetColor(warning ? colors.chat.openWarningBorder : colors.chat.openBorder), sheetColor(colors.chat.openFill)));
}

// The text is split once and kept as lines. Splitting an empty string still gives one empty line,
// so _lines has at least one entry and first() can be relied on in showLines().
ActionLines::ActionLines(const QString& text, QWidget* parent)
    : QWidget(parent), _lines(text.split(QLatin1Char('\n'))), _text(new QLabel), _toggle(new QPushButton) {
    setObjectName(QStringLiteral("actionLines"));
    const ThemeColors& colors = themeColors();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(0);
    auto* rule = new QFrame;
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(sheetColor(colors.outline)));
    layout->addWidget(rule);
    layout->addWidget(rowGap(6, Qt::Vertical));
    _text->setTextFormat(Qt::PlainText);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _text->setWordWrap(true);
    _text->setStyleSheet(rowSheet(colors.muted, 10, 400, QString::fromLatin1(kRowMonospace)));
    layout->addWidget(_text);
    layout->addWidget(rowGap(5, Qt::Vertical));
    _toggle->setFlat(true);
    _toggle->setCursor(Qt::PointingHandCursor);
    _toggle->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-decoration: underline; border: none; background: transparent;"
                                          " padding: 0px; min-width: 0px; min-height: 0px; font-size: 10px; text-align: left; }")
                               .arg(sheetColor(colors.link)));
    _toggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(_toggle, 0, Qt::AlignLeft);
    connect(_toggle, &QPushButton::clicked, this, [this] {
        _unfolded = !_unfolded;
        showLines();
    });
    // Both the label and the link are still without text here. The call must come after they are
    // in the layout: that gives them their parent, and showing a widget without one would open it
    // as a window of its own.
    showLines();
}

QString ActionLines::linkText() const {
    // Counts lines split at a newline, not lines wrapped on screen. One line gives 0 and no link,
    // two give "See more (1 more line)", four give "See more (3 more lines)". A newline at the
    // very end counts as one further, empty line.
    const auto further = _lines.size() - 1;
    if (further < 1) return {};
    if (_unfolded) return QStringLiteral("See less");
    return QStringLiteral("See more (%1 more line%2)").arg(further).arg(further >= 2 ? QStringLiteral("s") : QString());
}

QString ActionLines::shownText() const { return _text->text(); }

// The one place that brings text, link and accessible name in step with _unfolded; call it after
// changing the flag. The link is hidden when linkText() is empty, which is when there is nothing
// to unfold.
void ActionLines::showLines() {
    const bool folded = !_unfolded && _lines.size() >= 2;
    _text->setText(folded ? _lines.first() : _lines.join(QLatin1Char('\n')));
    _toggle->setText(linkText());
    _toggle->setAccessibleName(linkText());
    _toggle->setVisible(!linkText().isEmpty());
}

Dots::Dots(QWidget* parent) : QWidget(parent) {
    // Three dots of 5 with two gaps of 4 make 23 across; 5 for a dot and 3 for its rise make 8
    // down. paintEvent() draws by the same numbers.
    setZoomedFixedSize(this, 3 * 5 + 2 * 4, 5 + 3);
    _cycle.setStartValue(0.0);
    _cycle.setEndValue(1.0);
    _cycle.setDuration(1200);
    // Runs round without end until the widget is destroyed; each step only asks for a repaint,
    // which reads the current value.
    _cycle.setLoopCount(-1);
    connect(&_cycle, &QVariantAnimation::valueChanged, this, [this] { update(); });
    _cycle.start();
}

// How high a dot stands, 0 to 1, at time t of the cycle. It rises for 0.3 of the cycle, falls for
// 0.3 and rests for 0.4, each dot 0.15 (180 ms) behind the one before. At t = 0.45 the first is
// half way down, the second at its top and the third half way up.
double Dots::lift(double t, int dot) {
    double phase = std::fmod(t - 0.15 * dot, 1.0);
    // fmod keeps the sign of its first argument: at t = 0 the second dot gets -0.15, which becomes
    // 0.85, the resting part of the cycle before.
    if (phase < 0) phase += 1.0;
    if (phase < 0.3) return phase / 0.3;
    if (phase < 0.6) return 1.0 - (phase - 0.3) / 0.3;
    return 0.0;
}

void Dots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const ThemeColors& colors = themeColors();
    const double t = _cycle.currentValue().toDouble();
    const double zoom = ZoomedPanel::zoomOf(this);
    // After this the drawing is in unzoomed units, matching the size set in the constructor.
    painter.scale(zoom, zoom);
    for (int dot = 0; dot < 3; ++dot) {
        const double k = lift(t, dot);
        painter.setOpacity(0.25 + 0.75 * k);
        painter.setBrush(colors.chat.dots);
        // Dots start 9 apart, 5 for the dot and 4 for the gap. At rest the top is at 3 and the
        // bottom touches 8; fully lifted the top is at 0. Opacity goes with the lift, from 0.25 to
        // 1.
        painter.drawEllipse(QRectF(dot * 9.0, 3.0 - 3.0 * k, 5.0, 5.0));
    }
}

// With a bot given, name and picture are the bot's; without one they are the person's. What was
// shown is kept in _shownBot and _person, so present() can tell what differs.
AvatarColumn::AvatarColumn(const std::optional<Bot>& bot, const PersonShown& person, QWidget* parent)
    : QWidget(parent), _name(rowText(bot ? bot->name : person.name)), _bot(bot.has_value()), _shownBot(bot), _person(person) {
    setZoomedFixedSize(this, 44, -1);
    auto* layout = columnIn(this, 4);
    _picture = makePicture(bot, person);
    layout->addWidget(_picture, 0, Qt::AlignHCenter);
    auto* name = new RowElidedLabel(_name);
    name->setObjectName(QStringLiteral("avatarName"));
    name->setAlignment(Qt::AlignHCenter);
    name->setStyleSheet(rowSheet(themeColors().muted, 9));
    layout->addWidget(name);
    layout->addStretch(1);
    _nameLabel = name;
}

QWidget* AvatarColumn::makePicture(const std::optional<Bot>& bot, const PersonShown& person) {
    if (!bot) return new YouAvatar(person.avatar, person.photo, 28);
    const double zoom = ZoomedPanel::zoomOf(this);
    // A bot's portrait is given finished pixels, rounded: at zoom 1.5 the 28 becomes 42 and the 9
    // becomes 14. The person's picture above is given the plain 28. A column being built is not in
    // its panel yet, so event() sets the portrait's size again later.
    return new Avatar(bot, int(std::lround(28 * zoom)), int(std::lround(9 * zoom)));
}

bool AvatarColumn::event(QEvent* event) {
    // A bot's portrait is drawn at the size it is given: at the zoom it stands at.
    if ((event->type() == ZoomedPanel::zoomChangeEvent() || event->type() == QEvent::Show) && _bot)
        if (auto* portrait = qobject_cast<Avatar*>(_picture)) {
            const double zoom = ZoomedPanel::zoomOf(this);
            portrait->setTile(int(std::lround(28 * zoom)), int(std::lround(9 * zoom)));
        }
    return QWidget::event(event);
}

// While the kind stays the same, the picture is updated in place, and only if it differs. _bot
// says which class _picture has, and the casts below rest on that, so the two must change
// together. The name is handed on in each case.
void AvatarColumn::present(const std::optional<Bot>& bot, const PersonShown& person) {
    if (bot.has_value() != _bot) {
        // A picture is nothing the person works in: the other kind simply stands in its place.
        QWidget* fresh = makePicture(bot, person);
        layout()->replaceWidget(_picture, fresh);
        delete _picture;
        _picture = fresh;
        _picture->show();
    } else if (bot && bot != _shownBot) {
        static_cast<Avatar*>(_picture)->setBot(bot);
    } else if (!bot && (person.avatar != _person.avatar || person.photo != _person.photo)) {
        static_cast<YouAvatar*>(_picture)->setPerson(person.avatar, person.photo);
    }
    _bot = bot.has_value();
    _shownBot = bot;
    _person = person;
    _name = rowText(bot ? bot->name : person.name);
    static_cast<RowElidedLabel*>(_nameLabel)->setFull(_name);
}

MessageRow::MessageRow(const ChatMessage& message, MessageRowInputs inputs, QWidget* parent)
    : QWidget(parent), _message(message), _inputs(inputs), _photos(std::make_shared<PhotoSupply>(inputs.photos)),
      _row(new QWidget) {
    setObjectName(QStringLiteral("messageRow"));
    const ThemeColors& colors = themeColors();
    const bool mine = own();
    // The person's own message passes no bot, which makes the column show the person.
    _avatar = new AvatarColumn(mine ? std::nullopt : inputs.bot, inputs.person);
    auto* bubble = new RowBubble(mine);
    bubble->setObjectName(mine ? QStringLiteral("ownBubble") : QStringLiteral("bubble"));
    auto* content = new QVBoxLayout(bubble);
    content->setContentsMargins(12, 8, 12, 10);
    content->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // When the header is too narrow, the author's name is cut first: it may shrink to nothing,
    // while the time label keeps the width of its text.
    auto* author = new RowElidedLabel(rowText(message.author));
    author->setObjectName(QStringLiteral("author"));
    author->setStyleSheet(rowSheet(colors.onSurface, 11, 600));
    _time = rowLabel(clockTime(message.at), colors.muted, 9);
    _time->setObjectName(QStringLiteral("time"));
    header->addWidget(author, 0, Qt::AlignBaseline);
    header->addWidget(_time, 0, Qt::AlignBaseline);
    header->addStretch(1);
    content->addLayout(header);
    content->addWidget(rowGap(4, Qt::Vertical));

    QStringList botNames;
    for (const auto& bot : inputs.shownBots) botNames << rowText(bot.name);
    // The photo maker holds the shared supply, not a copy of it. A strip made after setPhotos()
    // therefore draws on the supply set last.
    auto* said = new Said(rowText(message.text), botNames, messageTextStyle(), [](const QString& address) { openLink(address); },
                          [supply = _photos](const QStringList& photos) -> QWidget* { return new Photos(photos, *supply); });
    content->addWidget(said);
    _said = said;

    if (const auto link = message.link()) {
        content->addWidget(rowGap(8, Qt::Vertical));
        content->addWidget(new ChatLinkButton(*link, [](const QString& address) { openLink(address); }), 0, Qt::AlignLeft);
    }
    // The Open button stands whenever the message opens something; it shows while that exists,
    // which the board may change at any time.
    if (const auto kind = message.opens ? message.opens->knownKind() : std::nullopt) {
        // Kept as a member so it hides with the button; left standing, it would put 8 px of
        // nothing under the text.
        _openGap = rowGap(8, Qt::Vertical);
        content->addWidget(_openGap);
        _open = new OpenButton(openLabel(*kind), false);
        connect(_open, &QPushButton::clicked, this, [this] {
            // Looks the action up at the click, because present() may have replaced or emptied it
            // since the button was made.
            if (_inputs.open) _inputs.open();
        });
        content->addWidget(_open, 0, Qt::AlignLeft);
        _openGap->setVisible(static_cast<bool>(inputs.open));
        _open->setVisible(static_cast<bool>(inputs.open));
    }
    // Settled when the row is built: present() neither adds nor removes these two buttons. A
    // message that changes in the model gets a new row from MessageList, and the question is put
    // afresh there.
    if (inputs.door && message.asking) {
        content->addWidget(rowGap(9, Qt::Vertical));
        auto* doors = new QHBoxLayout;
        doors->setSpacing(7);
        _letIn = new OpenButton(QStringLiteral("Let it in"), false);
        _turnAway = new OpenButton(QStringLiteral("Turn it away"), true);
        connect(_letIn, &QPushButton::clicked, this, [door = inputs.door] { door(true); });
        connect(_turnAway, &QPushButton::clicked, this, [door = inputs.door] { door(false); });
        doors->addWidget(_letIn);
        doors->addWidget(_turnAway);
        doors->addStretch(1);
        content->addLayout(doors);
    }
    if (message.action && !message.action->empty()) {
        _action = new ActionLines(rowText(*message.action));
        content->addWidget(_action);
    }
    rowSides(_row, _avatar, bubble, mine);
    // The row lies inside this widget, which fills the list's width; only the inner _row is
    // limited by setWidthLimit().
    rowOnSide(this, _row, mine);
}

void MessageRow::setWidthLimit(int limit) {
    // The floor of 94 is the avatar's 44, the gap's 10 and 40 for the bubble, at the zoom. At zoom
    // 1 a view 600 wide gives a limit of 439, which stands; a view 100 wide gives 49, and 94 is
    // used. It also keeps a negative limit from a very narrow view away from Qt.
    _row->setMaximumWidth(std::max(limit, int(ZoomedPanel::scaled(this, 44 + 10 + 40))));
}

void MessageRow::present(MessageRowInputs inputs) {
    // Another's message follows changes of both bot and person; the person's own follows the
    // person alone and passes no bot, as in the constructor.
    if (!own() && (inputs.bot != _inputs.bot || inputs.person != _inputs.person)) _avatar->present(inputs.bot, inputs.person);
    else if (own() && inputs.person != _inputs.person) _avatar->present(std::nullopt, inputs.person);
    QStringList names;
    for (const auto& bot : inputs.shownBots) names << rowText(bot.name);
    _said->setBotNames(names);
    if (_open) {
        const bool shows = static_cast<bool>(inputs.open);
        // True when what stands differs from what is wanted. isHidden() reads the button's own
        // flag; isVisible() would also be false while the list or its page is hidden and would
        // mislead here.
        if (_open->isHidden() == shows) {
            _openGap->setVisible(shows);
            _open->setVisible(shows);
        }
    }
    // Last, since the comparisons above need the old inputs. From here a click on Open uses the
    // new action. Photo strips are not touched by this method; setPhotos() hands them their
    // supply.
    _inputs = std::move(inputs);
}

void MessageRow::setPhotos(PhotoSupply photos) {
    *_photos = photos;
    // The shared supply set above serves strips still to be made; the search below reaches those
    // already standing in the row.
    _inputs.photos = photos;
    for (auto* strip : findChildren<Photos*>()) strip->setSupply(photos);
}

// Text is shown as written, markup included. MessageList applies its width limit only to message
// and replying rows, so a system line is centred over the full width.
SystemLine::SystemLine(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("systemLine"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(rowSheet(themeColors().muted, 10, 400, QStringLiteral("font-style: italic; padding: 4px 0px;")));
}

ThinkingRow::ThinkingRow(const Bot& bot, QWidget* parent) : QWidget(parent), _botId(bot.id), _row(new QWidget) {
    setObjectName(QStringLiteral("thinkingRow"));
    const QString name = rowText(bot.name);
    setAccessibleName(name + QStringLiteral(" is replying"));
    auto* bubble = new RowBubble(false);
    auto* content = new QVBoxLayout(bubble);
    content->setContentsMargins(12, 8, 12, 10);
    content->setSpacing(6);
    auto* title = rowLabel(name, themeColors().onSurface, 11, 600);
    title->setObjectName(QStringLiteral("thinkingTitle"));
    content->addWidget(title);
    auto* dots = new Dots;
    dots->setAccessibleName(name + QStringLiteral(" is replying"));
    content->addWidget(dots);
    // The empty person is never shown: with a bot given, the column takes both name and picture
    // from the bot.
    rowSides(_row, new AvatarColumn(bot, PersonShown{}), bubble, false);
    rowOnSide(this, _row, false);
}

void ThinkingRow::setWidthLimit(int limit) {
    // The same floor as a message row has, so a replying row does not shrink below the avatar and
    // a sliver of bubble.
    _row->setMaximumWidth(std::max(limit, int(ZoomedPanel::scaled(this, 44 + 10 + 40))));
}

EmptyChat::EmptyChat(QWidget* parent) : QWidget(parent), _text(new QLabel) {
    setObjectName(QStringLiteral("emptyChat"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    _text->setMaximumWidth(430);
    _text->setWordWrap(true);
    _text->setAlignment(Qt::AlignCenter);
    _text->setTextFormat(Qt::RichText);
    layout->addWidget(_text, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Gives the label its text before any facts arrive, with the same fallback name that
    // MessageList::setFacts() uses when no bot is shown.
    setFirstBot(QStringLiteral("Andi"));
}

bool EmptyChat::event(QEvent* event) {
    // The text sizes are written into the rich text as pixels, so the text must be written again
    // when the zoom changes, and on show, when the widget stands in its panel. Passing _name only
    // assigns it to itself.
    if (event->type() == ZoomedPanel::zoomChangeEvent() || event->type() == QEvent::Show) setFirstBot(_name);
    return QWidget::event(event);
}

void EmptyChat::setFirstBot(const QString& name) {
    _name = name;
    const ThemeColors& colors = themeColors();
    const double zoom = ZoomedPanel::zoomOf(this);
    // Rounded to whole pixels and at least 1: at zoom 1.25, 10 becomes 13 and 11 becomes 14.
    auto pixels = [zoom](int size) { return QString::number(std::max(1L, std::lround(size * zoom))); };
    // Only our own fixed words and an escaped name reach the label's rich text.
    const QString chip = QStringLiteral("<span style=\"font-family: monospace; font-size: %1px; background-color: %2;\">&nbsp;%3&nbsp;</span>")
                             .arg(pixels(10), sheetColor(colors.codeFill));
    // `chip` still has one open marker, %3, which each chip.arg() fills with its own words. The
    // outer arg() fills its four markers in one pass, so a percent sign and digit in a bot's name
    // is not taken for a marker.
    _text->setText(QStringLiteral("<div style=\"font-size: %4px; line-height: 180%; color: %1;\">Talk to your bots here. Mention one with %2"
                                  " to start \u2014 %3. After that, anything you send goes to whoever spoke last.</div>")
                       .arg(sheetColor(colors.muted), chip.arg(QStringLiteral("@")),
                            chip.arg(QStringLiteral("@") + name.toHtmlEscaped() + QStringLiteral(" add a task to the backlog")),
                            pixels(11)));
    // The same sentence without markup, for the accessible name; the bot's name goes in unescaped
    // because this is no rich text. A change of wording above must be made here as well.
    _plain = QStringLiteral("Talk to your bots here. Mention one with @ to start \u2014 @") + name +
             QStringLiteral(" add a task to the backlog. After that, anything you send goes to whoever spoke last.");
    _text->setAccessibleName(_plain);
}

}  // namespace velka::app
