#pragma once
// The screen shown once a board is chosen. It has three faces: the joining view while the
// board has never been reached and its columns or bots are not loaded; the first-run setup
// while the board asks for it; and the working screen with the team sidebar, the board and the
// chat, side by side from 700 pixels of width and as three tabs below that, under banners for
// a lost link, a locked vault and the runs in progress.

#include "base/iso_time.hpp"
#include "state/scope.hpp"

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

namespace velka::app {

class Shell final : public QWidget {
    Q_OBJECT

public:
    enum class Face { joining, setup, body };

    explicit Shell(Scope& scope, QWidget* parent = nullptr);
    ~Shell() override;

    Face face() const { return _face; }
    // The widget of the face shown.
    QWidget* current() const { return _current; }

private:
    void chooseFace();

    Scope& _scope;
    std::vector<Subscription> _watches;
    Face _face = Face::joining;
    bool _shown = false;
    QPointer<QWidget> _current;
};

namespace shell_detail {

// The wide layout from this width on.
inline constexpr int kWideFrom = 700;

// The time in local time on a 12-hour dial: "12:05 AM", "1:30 PM".
std::string _clock(Instant at);
// The sidebar's width without a saved one, by the window's width.
double defaultSidebarWidth(double windowWidth);

}  // namespace shell_detail

}  // namespace velka::app
