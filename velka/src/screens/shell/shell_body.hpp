#pragma once
// The working screen: the team sidebar, the board and the chat, side by side from the wide
// layout's width and as three pages below it, under the banners and the top bar; the zoom
// keys act on the panel under the pointer. The panels are made once: crossing the wide
// layout's width moves them into the other layout, so a half-typed line, a browsed history,
// a dictation, a scroll position or a selection survive it.

#include "model/settings.hpp"
#include "state/scope.hpp"

#include <QPointer>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace velka::app {

class Banners;
class SidebarDivider;
class TopBar;
class ZoomedPanel;

class ShellBody final : public QWidget {
    Q_OBJECT

public:
    explicit ShellBody(Scope& scope, QWidget* parent = nullptr);
    ~ShellBody() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool wide() const;
    double zoomOf(ZoomPanel panel) const;
    bool zoomKey(const QKeyEvent& key);
    void attachAsks();
    void applyZooms();
    void placeSidebar();
    void makePanels();
    void layOut();
    QWidget* wideLayout();
    QWidget* narrowLayout();
    QWidget* chat();

    Scope& _scope;
    QVBoxLayout* _layout = nullptr;
    QPointer<QWidget> _root;
    bool _wide = true;
    ZoomPanel _target = ZoomPanel::board;
    int _tab = 1;
    QPointer<QWidget> _sidebarBox;
    QPointer<SidebarDivider> _divider;
    QPointer<ZoomedPanel> _botsPanel;
    QPointer<ZoomedPanel> _boardPanel;
    QPointer<ZoomedPanel> _chatPanel;
    QPointer<Banners> _banners;
    QPointer<TopBar> _topBar;
    std::vector<Subscription> _watches;
};

}  // namespace velka::app
