// Launch hand-off records: a lobby room prepared in one process (the launcher) and played in
// another, which replays the server's own messages from the record.
#pragma once

#include <cstddef>

extern "C" {
// The identity and room part of a record (its seat and room messages): 0, or -1 with a reason.
int psx_lobby_replay_room(const char* record, char* reason, size_t size);
// True once a whole record was ingested: the match comes from a hand-off, not from this
// process's own lobby connection.
int psx_lobby_handoff_active();
}
