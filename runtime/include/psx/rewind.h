// Rewind: a short history of machine snapshots taken every few frames, the seek view that steps
// back through them by thumbnail, and the load that resumes from the chosen one as a new timeline.
// Everything runs on the emulation thread; captures and loads happen only in psx_rewind_poll.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

constexpr int kRewindThumbWidth = 128, kRewindThumbHeight = 96;
constexpr uint64_t kRewindHdBytesCap = 33554432;

// ---- configuration (start-up order: enabled, depth, interval, configure) ----
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(unsigned depth);
void psx_rewind_set_interval(unsigned frames);
void psx_rewind_configure(int bios_checksum, int entry_word);
void psx_rewind_shutdown();

// ---- queries ----
int psx_rewind_enabled();
int psx_rewind_is_open();
int psx_rewind_snap_count();
int psx_rewind_title_blocked();
int psx_rewind_hd_residency_bytes();
int psx_rewind_needs_present();
float psx_rewind_slide();
// The live settings (interval, movie interval, depth), resolved on first use.
void psx_rewind_settings(unsigned* interval, unsigned* fmv_interval, unsigned* depth);
int psx_rewind_selected();
// Tick of list entry index (0 the oldest); 0 when out of range.
uint32_t psx_rewind_tick_at(int index);
// The 128x96 thumbnail of entry index, or null.
const uint32_t* psx_rewind_thumb_at(int index);
// The rewind frame counter: the tick of the next snapshot.
uint32_t psx_rewind_frame();

// ---- per frame and poll ----
void psx_rewind_note_frame();
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);
void psx_rewind_present_tick(unsigned now_ms);

// ---- view control ----
int psx_rewind_toggle();
void psx_rewind_nav_held(int left, int right, int accept, int cancel, unsigned now_ms);
int psx_rewind_move(int delta);
int psx_rewind_accept();
int psx_rewind_cancel();
void psx_rewind_set_title_blocked(int blocked);
// Forgets every snapshot (a state was loaded, another disc mounted or the tray cycled); returns how
// many there were.
int psx_rewind_discard_history();

// ---- the overlay panel ----
constexpr int kRewindPanelWidth = 640, kRewindPanelHeight = 176;
// 1 with the panel (0xAARRGGBB, top row first) while it is visible, else 0 with null and 0 x 0. The
// picture stays owned by the module and is valid until the next call.
int psx_rewind_overlay_image(uint32_t** pixels, int* width, int* height);
// The label of the rewind hotkey the panel's menu hint names; "" names F8.
void psx_rewind_set_hotkey_label(const char* label);

// Where the HD texture residency of each snapshot comes from; the texture-replacement session by
// default. Both calls follow gpu_hd_textures_residency_save / _load.
struct PsxRewindResidency {
    int (*save)(uint8_t** out_blob, uint32_t* out_size);
    int (*load)(const uint8_t* blob, uint32_t size);
};
void psx_rewind_set_residency(const PsxRewindResidency* provider);
