// Automatch of a build without it: no rulesets arrive, nothing queues, and the dispatcher's
// automatch steps change nothing.
#include "netplay/lobby/lobby_internal.h"

namespace {

int s_automatch_room = 0;

}  // namespace

void lobby_automatch_reset() {}
int lobby_automatch_handle_op(const char*, const char*) { return 0; }
int lobby_automatch_take_error(const char*, const char*) { return 0; }
int lobby_automatch_found_or_accepted() { return 0; }
void lobby_set_automatch_room(int flag) { s_automatch_room = flag ? 1 : 0; }

extern "C" {

int psx_lobby_automatch_room() { return s_automatch_room; }
int psx_lobby_automatch_available() { return 0; }
void psx_lobby_automatch_request_rulesets() {}
int psx_lobby_automatch_ruleset_count() { return 0; }
int psx_lobby_automatch_ruleset_get(int, PsxLobbyRuleset*) { return 0; }
int psx_lobby_automatch_queue(const char*, int, const char*) { return -1; }
int psx_lobby_automatch_cancel() { return -1; }
int psx_lobby_automatch_state() { return 0; }
int psx_lobby_automatch_queued_secs() { return 0; }
int psx_lobby_automatch_pool() { return 0; }
int psx_lobby_automatch_found_get(PsxLobbyFound*) { return 0; }
int psx_lobby_automatch_accept(int) { return -1; }
const char* psx_lobby_automatch_error() { return ""; }

}  // extern "C"
