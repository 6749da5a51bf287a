// The replay host: fills the replay session's host record, keeps the replay identity current across
// game sessions and disc changes, and hashes the disc and the program on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "psx/cpu_state.h"

struct CPUState;

// At every game session start: ends any replay, resets the frame driver and sets the identity.
void replay_host_session_start(CPUState* cpu, const char* serial, const char* image_path, const char* bios_path,
                               const char* data_dir);
void replay_digest_prefetch_start();
void replay_digest_thread_join();
void replay_identity_follow_disc(const char* serial, const char* image_path);
// Pins guest code to the interpreter while a replay runs; 1 when pinned afterwards.
int replay_overlay_pin();
void replay_overlay_unpin_if_idle();
int replay_overlay_pinned();
// The settings text a replay records, and its application: keys that could not be applied are
// listed (", " between them) in list.
void replay_host_settings_capture(char* text, size_t size);
void replay_settings_apply_text(const char* text, char* list, size_t size);
std::string replay_mods_fingerprint();

// The session's current frame number (-1 before the first frame of a session).
extern int64_t s_replay_vblank;
extern bool g_replay_scripted_record;
