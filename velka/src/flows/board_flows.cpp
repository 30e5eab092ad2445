#include "flows/board_flows.hpp"

#include "api/board_api.hpp"
#include "host/host.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"

namespace velka::app {

std::vector<Bot> BoardFlows::bots() const { return _scope.read(botsProvider).valueOr({}); }

std::vector<Task> BoardFlows::tasks() const { return _scope.read(tasksProvider).valueOr({}); }

void BoardFlows::retryNow() {
    if (auto api = _scope.read(boardApiProvider)) api->client().retryNow();
}

const Provider<std::shared_ptr<BoardFlows>> boardFlowsProvider(
    "boardFlows", Lifetime::keepAlive, [](Ref& ref) { return std::make_shared<BoardFlows>(ref.scope()); });

const FutureProvider<std::string> machineIdProvider("machineId", Lifetime::keepAlive, [](Ref& ref) {
    const auto services = ref.read(connectionServicesProvider);
    const Host& machine = services && services->host ? *services->host : host();
    return QtFuture::makeReadyFuture(machine.machineId());
});

}  // namespace velka::app
