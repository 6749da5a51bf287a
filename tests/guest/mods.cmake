# A target for mod plans' RAM writes and derived discs.
kestrivel_guest_exe(mod_patch SOURCES mod_patch.c klibc.S)
kestrivel_guest_exe(mod_hooks SOURCES mod_hooks.c klibc.S)
kestrivel_guest_exe(mod_disc SOURCES mod_disc.c)
kestrivel_guest_exe(mod_services SOURCES mod_services.c klibc.S)
kestrivel_guest_exe(mod_banks SOURCES mod_banks.c)
kestrivel_guest_exe(rp_scene SOURCES rp_scene.c)
# Every built-in enhancement package's effect in one picture and one sound.
kestrivel_guest_exe(mods_showcase SOURCES mods_showcase.c)
