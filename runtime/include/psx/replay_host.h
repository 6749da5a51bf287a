// What the replay session needs from the running program. The state library sits below the host,
// so the host fills this record when its session starts; until then recordings and playbacks are
// refused (the defaults answer as a program without replays).
#pragma once

#include <cstddef>
#include <cstdint>

struct InputRouteMeta;

struct ReplayStateDigests {
    uint32_t core, av, aux, ext;
};

struct PsxReplayHost {
    void (*osd)(const char* text, int ms);
    int (*can_record)(char* reason, size_t size);
    int (*identity)(InputRouteMeta* record, char* error, size_t size);
    int (*request_anchor)();
    int (*take_anchor)(uint8_t** bytes, size_t* size);
    int (*load_anchor)(const uint8_t* bytes, size_t size);
    int (*take_load_result)();
    int (*thumb)(uint32_t* pixels);
    const char* (*game_title)();
    int (*frame_rate)();
    const uint8_t* (*ram)();
    uint64_t (*cycle)();
    int (*state_digest)(ReplayStateDigests* out);
    const char* (*export_dir)();
    const char* (*disc_serial)();
    int (*at_power_on)();
    void (*power_on_begin)();
    int (*cards_capture)(uint8_t* buffer, uint32_t* mask);
    int (*cards_install)(const uint8_t* buffer, uint32_t mask);
    void (*cards_restore)();
    int (*slot_base)(char* folder, size_t folder_size, char* base, size_t base_size);
    void (*settings_capture)(char* text, size_t size);
    void (*settings_apply)(const char* text, char* list, size_t size);
    void (*settings_restore)();
    void (*product)(char* text, size_t size);
};

extern PsxReplayHost g_replay_host;

PsxReplayHost psx_replay_host_defaults();
