#include "flows/settings_flows.hpp"

namespace velka::app {

const Provider<std::shared_ptr<SettingsFlows>> settingsFlowsProvider(
    "settingsFlows", Lifetime::keepAlive, [](Ref& ref) { return std::make_shared<SettingsFlows>(ref.scope()); });

}  // namespace velka::app
