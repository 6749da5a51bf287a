// The replay host record before a host installs its own: no recording, no playback.
#include <cstdio>

#include "psx/replay_host.h"

namespace {

// Ignores a null or zero-sized buffer; otherwise the result is cut to fit and terminated.
void copy(char* out, size_t size, const char* text) {
    if (out && size) std::snprintf(out, size, "%s", text);
}

}  // namespace

// Gives each callback set here a harmless answer, so a caller can use it before a host is
// installed. Value initialization zeroes whatever is not assigned.
PsxReplayHost psx_replay_host_defaults() {
    PsxReplayHost h{};
    h.osd = [](const char*, int) {};
    h.can_record = [](char* reason, size_t size) {
        copy(reason, size, "replays are not available in this program");
        return 0;
    };
    h.identity = [](InputRouteMeta*, char* error, size_t size) {
        copy(error, size, "replays are not available in this program");
        return 0;
    };
    h.request_anchor = [] { return 0; };
    // Leaves both outputs unwritten; the caller must look at the result first.
    h.take_anchor = [](uint8_t**, size_t*) { return -1; };
    h.load_anchor = [](const uint8_t*, size_t) { return 0; };
    h.take_load_result = [] { return -1; };
    h.thumb = [](uint32_t*) { return 0; };
    h.game_title = [] { return ""; };
    h.frame_rate = [] { return 60; };
    // The return type is spelled out because nullptr alone would deduce std::nullptr_t, and the
    // lambda would not convert to the needed function pointer. The next one does so for uint64_t.
    h.ram = []() -> const uint8_t* { return nullptr; };
    h.cycle = []() -> uint64_t { return 0; };
    h.state_digest = [](ReplayStateDigests*) { return 0; };
    h.export_dir = [] { return "."; };
    h.disc_serial = [] { return "replay"; };
    h.at_power_on = [] { return 0; };
    h.power_on_begin = [] {};
    // Clears the mask, so a caller that reads it sees no cards.
    h.cards_capture = [](uint8_t*, uint32_t* mask) {
        if (mask) *mask = 0;
        return 0;
    };
    h.cards_install = [](const uint8_t*, uint32_t) { return 0; };
    h.cards_restore = [] {};
    h.slot_base = [](char*, size_t, char*, size_t) { return 0; };
    h.settings_capture = [](char* text, size_t size) { copy(text, size, ""); };
    h.settings_apply = [](const char*, char* list, size_t size) { copy(list, size, ""); };
    h.settings_restore = [] {};
    h.product = [](char* text, size_t size) { copy(text, size, ""); };
    return h;
}

// Filled during static initialization; code running earlier in startup sees zeros.
PsxReplayHost g_replay_host = psx_replay_host_defaults();
