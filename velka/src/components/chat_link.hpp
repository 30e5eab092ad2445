#pragma once
// The button under a chat message that carries a link, and opening an address with the system.

#include "state/chat_state.hpp"

#include <QPushButton>
#include <QTimer>

#include <functional>

namespace velka::app {

// Asks the system to open a web address; true when it was handed over. Only http and https
// addresses with a host are handed over, so that no text from a bot or a template reaches the
// handler of another scheme.
bool openLink(const QString& address);

class ChatLinkButton final : public QPushButton {
    Q_OBJECT

public:
    ChatLinkButton(ChatLink link, std::function<void(const QString&)> action, QWidget* parent = nullptr);

    const ChatLink& link() const { return _link; }
    static constexpr int kTooltipDelayMs = 600;
    // The longest label shown on its one line before it is cut with an ellipsis.
    static constexpr int kLabelWidth = 300;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void elide();
    ChatLink _link;
    std::function<void(const QString&)> _action;
    QTimer _tooltip;
};

}  // namespace velka::app
