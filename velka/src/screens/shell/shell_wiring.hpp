#pragma once
// What ties the shell's views to the state: each view is given the values it shows and its
// requests go to the flows. The watches live as long as the view they feed.

#include "components/chat_panel.hpp"
#include "components/board.hpp"
#include "components/sidebar.hpp"
#include "screens/shell/banners.hpp"
#include "screens/shell/joining_view.hpp"
#include "screens/shell/top_bar.hpp"
#include "state/connection.hpp"
#include "state/scope.hpp"

namespace velka::app {

// The board as the banners and the joining view name it, `without` when there is none.
std::string shownBoardName(Scope& scope, const char* without);

BannerFacts bannerFacts(Scope& scope);
// What the joining view says; `refusal` is the board's reason for turning this machine away.
JoiningFacts joiningFacts(Scope& scope, const std::string& refusal);
// The joining overlay's facts: none while the board lets this machine in and was reached.
std::optional<JoiningFacts> overlayFacts(Scope& scope);

// What the board view asks of the openers.
BoardActions boardActions(Scope& scope);
// The sidebar's tasks and bots open through the openers.
SidebarActions sidebarActions(Scope& scope);
// The board's name as the sidebar's first cell shows it: its own name, else the address's
// host, else the address; "board" when no board is chosen.
QString boardNameOf(const std::optional<BoardAddress>& board);
// That name for the board chosen now.
extern const Provider<QString> shownBoardNameProvider;
// The sidebar given the shown bots and tasks, the bot filter, the running tasks, the board's
// name, the zooms and the work log, and kept told of their changes; the bot filter and the
// zooms it chooses are set, its work log read from the board, and its tasks and bots opened
// through `actions`.
Sidebar* makeSidebar(Scope& scope, SidebarActions actions, const Clock& clock = systemClock(),
                     QWidget* parent = nullptr);

void wireTopBar(Scope& scope, TopBar& bar);
void wireBanners(Scope& scope, Banners& banners);
void wireJoining(Scope& scope, JoiningView& view);
void wireJoiningOverlay(Scope& scope, JoiningOverlay& overlay);

// What the chat's message list shows beside the messages.
MessageListFacts messageListFacts(Scope& scope);
// The chat panel made with its actions going to the openers and the chat, and fed.
ChatPanel* makeChatPanel(Scope& scope, OpenAction open, SettingsAction settings, QWidget* parent = nullptr);
void wireChatPanel(Scope& scope, ChatPanel& panel);

}  // namespace velka::app
