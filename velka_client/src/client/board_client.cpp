/*
 * Turns a connection state into its bare or prefixed name, and gives "lost" for a value outside
 * the enumerators so that there is a name to return.
 */
#include "client/board_client.hpp"

namespace velka {

std::string_view connectionStateName(ConnectionState state) {
    switch (state) {
        case ConnectionState::connecting: return "connecting";
        case ConnectionState::connected: return "connected";
        case ConnectionState::waiting: return "waiting";
        case ConnectionState::lost: return "lost";
    }
    return "lost";
}

std::string toString(ConnectionState state) {
    return "ConnectionState." + std::string(connectionStateName(state));
}

}  // namespace velka
