// What the save-state requests tell the front end, and the disc staging they ask of it. The state
// library sits below the host, so the host fills this record when its session starts; until then a
// result goes unseen and a state of another disc cannot be loaded.
#pragma once

#include <cstddef>
#include <cstdint>

struct PsxSavestateFrontend {
    // A save (is_load 0) or load finished.
    void (*on_notify)(int is_load, int slot, int ok);
    // A request was refused; message is the player's sentence.
    void (*on_refused)(int is_load, int slot, const char* message);
    // A state was applied; presentation starts over.
    void (*on_loaded)();
    // A netplay rollback snapshot was applied: the picture and the sound start over from it.
    void (*on_rb_snap_loaded)();
    // Stages disc `disc` for a load; 0 with the reason in error when it cannot.
    int (*mount_disc)(int32_t disc, char* error, size_t error_size);
    void (*mount_result)(int32_t disc, int loaded);
    // A short on-screen text for ms milliseconds.
    void (*show_message)(const char* text, int ms);
};

extern PsxSavestateFrontend g_savestate_frontend;

PsxSavestateFrontend psx_savestate_frontend_defaults();
