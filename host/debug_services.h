// The host program's services to the debug server: event injection into the host's own event
// queue, display aspect and window size, the menu host's state, and two small rings the host
// VBlank fills (stack use samples and load transitions). Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

int psx_debug_push_host_key(const char* name, int down, int mod);
int psx_debug_push_host_button(const char* name, int down);
int psx_debug_push_host_mouse(float x, float y, int wheel);
int psx_debug_toggle_key(const char* name, char* buf, int size);
int psx_debug_display_aspect(int num, int den, int adaptive);
int psx_debug_window_size(unsigned w, unsigned h);
// Switches native-wide rendering (the ws_nw command); always 1.
int psx_debug_set_native_wide(int on);
void psx_debug_menu_host_json(char* buf, size_t size);
struct DebugVideoFacts;
void psx_debug_video_facts(DebugVideoFacts* out);

struct LoadTransition {
    uint32_t frame;
    uint64_t host_ms;
    uint8_t read, load, turbo;
    uint32_t load_run;
};
// The written length.
int stack_profile_json(char* buf, int size);
uint64_t load_transition_total();
// 1 with the record of that sequence number when it is among the newest 512, else 0.
int load_transition_get(uint64_t seq, LoadTransition* out);
// The host VBlank's part: stack use, its samples and load transitions.
void host_debug_services_vblank(uint32_t frame, int cd_read, int load, int turbo);
// Hands the services to the debug server.
void host_debug_services_install();
