#pragma once
// The board's own requests: the families "board", "roles", "categories", "bots", "tasks",
// "plugins", "skills", "providers" and "vault", bound in the request table. The handlers
// only unpack arguments, call one board operation and shape its result as JSON; the request
// table announces "board:changed" after each one that changes the board.

namespace velka {

class Store;
namespace handlers {
class RequestTable;
}  // namespace handlers

// Binds the 43 board requests of `store` in `table`, in a fixed order; both outlive the
// requests. Runs once per emptied table: a second run fails on the first name already bound.
void registerApiHandlers(handlers::RequestTable& table, Store& store);

}  // namespace velka
