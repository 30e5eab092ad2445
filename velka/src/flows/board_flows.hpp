#pragma once
// The one service through which the views change the board and read its lists at the moment
// of an action; and this machine's id.

#include "model/types.hpp"
#include "state/providers.hpp"

#include <memory>
#include <string>
#include <vector>

namespace velka::app {

class BoardFlows {
public:
    explicit BoardFlows(Scope& scope) : _scope(scope) {}
    virtual ~BoardFlows() = default;

    // The board's bots as loaded; empty while they are not.
    virtual std::vector<Bot> bots() const;
    // The board's tasks as loaded; empty while they are not.
    virtual std::vector<Task> tasks() const;
    // Has the board client open the link at once; nothing without a board.
    virtual void retryNow();

protected:
    Scope& scope() const { return _scope; }

private:
    Scope& _scope;
};

// The application's one `BoardFlows`.
extern const Provider<std::shared_ptr<BoardFlows>> boardFlowsProvider;

// This machine's id as it says it in its hello; loaded once and kept.
extern const FutureProvider<std::string> machineIdProvider;

}  // namespace velka::app
