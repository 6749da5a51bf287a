// Functions game code and mods run once per host frame, in registration order.
#pragma once

extern "C" {
// A null hook is ignored; a hook registered twice runs twice per frame. There is no removal.
void mod_register_frame_hook(void (*hook)());
}

// Calls every hook registered so far; one registered during the call first runs next frame.
void frame_hooks_run();
