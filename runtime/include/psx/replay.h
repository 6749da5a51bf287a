// Replays: the recording and playback session as the host frame and the pads see it.
#pragma once

// 0 idle, otherwise recording or playing.
int replay_session_state();
// 1 while a playback drives player 1.
bool replay_session_owns_p1();
void replay_session_toggle_record();
