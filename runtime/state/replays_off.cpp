// Replays are not part of this build: no session ever records or plays.
#include "psx/replay.h"

int replay_session_state() { return 0; }
bool replay_session_owns_p1() { return false; }
void replay_session_toggle_record() {}
