// Replays: the recording and playback session as the host frame, the pads, the save-state menu
// and shutdown see it. Everything runs on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

// 0 idle, 1 armed, 2 recording, 3 loading, 4 playing.
int replay_session_state();
// 0 none, 1 in sync, 2 out of sync, 3 stopped by input, 4 failed.
int replay_session_last_result();
// 1 while a recording or a playback drives player 1.
bool replay_session_owns_p1();
int replay_session_toggle_record();
int replay_session_record_to(const char* path);
int replay_session_record_power_on(const char* path);
int replay_session_play_file(const char* path);
int replay_session_play_slot(int slot);
// Live player-1 input in, the input to apply out (sticks in SIO order right X, right Y, left X,
// left Y); 1 when the session owns player 1 this frame.
int replay_session_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]);
void replay_session_shutdown();
int replay_session_rec_visible(uint32_t ms);
int replay_session_first_divergence(uint32_t* frame, uint32_t* parts);
uint32_t replay_session_digests_checked();
void replay_session_set_verdict_path(const char* path);

// ---- slots, names and export ----
int replay_session_slot_path(int slot, char* buffer, size_t size);
int replay_session_slot_exists(int slot);
int replay_session_next_free_slot();
int replay_session_delete_slot(int slot);
int replay_session_partial_path(const char* path, char* buffer, size_t size);
int replay_session_boot_path(const char* folder, const char* hint, int64_t time, char* buffer, size_t size);
int replay_session_slot_info(int slot, char* name, size_t name_size, uint32_t* pixels);
int replay_session_rename_slot(int slot, const char* name);
int replay_session_export_slot(int slot, char* buffer, size_t size);
