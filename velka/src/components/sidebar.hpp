#pragma once
// The team sidebar: the chief of staff and the other bots as a tree, each bot's tasks under it,
// the run details of every task when the sidebar is wide, and the zoom sliders of the shell's
// three panels. A click on a bot filters the board to it; a bot's options open its details; a
// click on a task opens it. It reads the board's work log when it is made and every minute.
// Every length is in the sidebar's own units: the zoomed panel around it scales them.
// It is given what it shows (the bots, the tasks, the bot filter, the running tasks, the
// board's name, the zooms and the work log) and tells what the person chose; the shell's
// wiring feeds it from the board's state and carries its choices and requests.

#include "base/clock.hpp"
#include "components/sidebar_rows.hpp"
#include "model/settings.hpp"
#include "model/types.hpp"

#include <QFuture>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QAbstractItemView;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace velka::app {

class Wordmark;

// What the sidebar asks of the openers; each completes when its dialog closed. A task is
// named by its id: the opener opens it as the board holds it.
struct SidebarActions {
    std::function<QFuture<void>(QWidget* context, const std::string& taskId)> openTask;
    std::function<QFuture<void>(QWidget* context, Bot bot)> openBot;
};

// One panel's zoom: its label, a slider from 0.75 to 1.5 in steps of 0.05, and a button that
// shows the factor and puts it back to 100%.
class ZoomRow final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kLowest = 0.75;
    static constexpr double kHighest = 1.5;
    static constexpr int kSteps = 15;

    ZoomRow(ZoomPanel panel, std::function<void(double)> onChanged, QWidget* parent = nullptr);

    ZoomPanel panel() const { return _panel; }
    void setFactor(double factor);
    // Measures again at the zoom of the panel around it.
    void arrange(double zoom);
    QSlider* slider() const { return _slider; }
    QPushButton* button() const { return _button; }
    QLabel* label() const { return _label; }

    // "110%" for 1.1.
    static QString percent(double factor);
    static int positionOf(double factor);
    static double factorAt(int position);

private:
    ZoomPanel _panel;
    std::function<void(double)> _onChanged;
    QLabel* _label = nullptr;
    QSlider* _slider = nullptr;
    QPushButton* _button = nullptr;
};

class SidebarList;

class Sidebar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWorkLogEveryMs = 60'000;
    // How long a press must rest on a bot's row to open its options.
    static constexpr int kLongPressMs = 500;

    explicit Sidebar(SidebarActions actions, const Clock& clock = systemClock(), QWidget* parent = nullptr);
    ~Sidebar() override;

    // What it shows. The bots and tasks are the shown ones, in the board's order.
    void setBots(const std::vector<Bot>& bots);
    void setTasks(const std::vector<Task>& tasks);
    // "all" or the id of the bot the board is filtered to.
    void setBotFilter(const std::string& filter);
    // The tasks the run status lists as running: only their rows change.
    void setRunning(std::vector<std::string> running);
    void setBoardName(const QString& name);
    // Each panel's zoom; a panel without one shows 100%.
    void setZooms(const std::map<ZoomPanel, double>& zooms);
    // The board's answer to a read, as `readWorkLog(const Json&)` makes it.
    void setWorkLog(WorkLog log);

    // The width the sidebar is given, in its own units.
    double givenWidth() const;
    const SidebarLayout& currentLayout() const { return _layout; }
    const SidebarRowModel& rows() const { return _rows; }
    Instant now() const { return _now; }
    const WorkLog& workLog() const { return _workLog; }
    const QTimer& workLogTimer() const { return _timer; }

    // Sets `now` and redraws, then asks for the board's work log (`workLogAsked`); the first
    // read comes when the sidebar is first shown, and the timer reads again every minute.
    void readWorkLog();

    // Where a row stands in the list's viewport, and its options slot; empty when not shown.
    QRect rowRect(const std::string& key) const;
    QRect optionsRect(const std::string& key) const;
    // The tooltip at a point of the list's viewport.
    QString tooltipAt(QPoint point) const;
    QAbstractItemView* list() const;
    QWidget* header() const;
    const std::vector<ZoomRow*>& zoomRows() const { return _zoomRows; }

Q_SIGNALS:
    // The bot filter the person chose: "all" or a bot's id.
    void botFilterChosen(const QString& filter);
    void zoomChosen(ZoomPanel panel, double factor);
    void workLogAsked();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Makes the rows again; while the sidebar is hidden, once it is shown.
    void rebuild();
    CellContext cellContext() const;
    void arrange();
    void choose(const SidebarRow& row);
    void openOptions(const SidebarRow& row);
    void openTask(const SidebarRow& row);

    SidebarActions _actions;
    const Clock& _clock;
    Instant _now{};
    WorkLog _workLog;
    QTimer _timer;
    bool _shownOnce = false;
    // The parts that follow the zoom were sized once.
    bool _arranged = false;
    // The rows wait for the sidebar to be shown.
    bool _stale = true;
    SidebarLayout _layout;
    double _zoom = 1;
    std::vector<std::shared_ptr<const Bot>> _bots;
    std::vector<std::shared_ptr<const SidebarTask>> _tasks;
    std::string _botFilter = "all";
    QString _boardName = QStringLiteral("board");
    // The running tasks the rows show, sorted.
    std::vector<std::string> _running;
    // What the rows' cells were made from at the last rebuild.
    CellContext _cells;
    SidebarRowModel _rows;

    QVBoxLayout* _column = nullptr;
    QWidget* _header = nullptr;
    QPointer<Wordmark> _wordmark;
    QLabel* _letter = nullptr;
    SidebarList* _list = nullptr;
    QWidget* _zooms = nullptr;
    QWidget* _rule = nullptr;
    std::vector<ZoomRow*> _zoomRows;
    // The heights of the rows last laid out: the list lays itself out again when one changed.
    std::vector<double> _heights;
};

}  // namespace velka::app
