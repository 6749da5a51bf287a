// Reports a member sends that the server only takes note of (its log line is the record).
#include "lobby_server.h"

namespace lobby_server {

namespace {

// The path a guest's host-ICE link settled on ("direct" or "relay").
void op_path_report(Server&, Conn&, const std::string&) {}

LobbyOpRegistrar reg_path_report("path_report", op_path_report);

}  // namespace

}  // namespace lobby_server
