#pragma once
// The board's own requests: the families "board", "roles", "categories", "bots", "tasks",
// "plugins", "skills", "providers" and "vault", bound in the request table. The handlers
// only unpack arguments, call one board operation and shape its result as JSON; the request
// table announces "board:changed" after each one that changes the board.

namespace velka {

// Binds the 43 board requests, in a fixed order. Runs once per emptied request table: a
// second run fails on the first name already bound.
void registerApiHandlers();

}  // namespace velka
