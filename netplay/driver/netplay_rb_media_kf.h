// Media keyframes of the rollback controller: whether the player allows episodes near a movie to take
// their load state from the host seat. Emulation thread only.
#pragma once

// PSX_NET_FMV_MEDIA_KF: on unless set and beginning with "0".
bool rb_media_kf_switch_on(const char* value);
// The switch, read once per process.
bool np_rb_media_kf_enabled();
