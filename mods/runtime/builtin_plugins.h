// The thirteen plugins compiled into the program: the native side of the enhancement packages that
// ship beside it. Static initialisers register them; each call is idempotent (a second registration
// of an id is refused by the registry).
#pragma once

extern "C" {
void psx_register_builtin_speed_plugins();
void psx_register_builtin_debug_plugin();
void psx_register_builtin_pgxp_plugin();
void psx_register_builtin_bezel_plugin();
void psx_register_builtin_ram_plugins();
void psx_register_builtin_hd_textures_plugin();
void psx_register_builtin_crt_filter_plugin();
void psx_register_builtin_image_filtering_plugin();
void psx_register_builtin_enhanced_audio_plugin();
void psx_register_builtin_rewind_plugin();
void psx_register_builtin_internal_resolution_plugin();
void psx_register_builtin_post_processing_plugin();
// Every one of the above, in this order. Calling it from the runtime's start-up keeps the object
// (and so its static initialisers) in a program linked from the static archive.
void psx_register_builtin_plugins();
}
