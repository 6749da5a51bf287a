// Which mod commit a netplay session starts with.
#include "host/netplay_glue.h"
#include "mods/mod_netplay.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/netplay_commit.h"

bool netplay_commit_mods(const std::filesystem::path& disc, std::string* error) {
    // A title netplay profile commits its own plan; without one the player's own plan is committed.
    if (psx_mod_netplay_profile()) return KestrivelV4::mod_runtime_commit_netplay(disc, error);
    return KestrivelV4::mod_runtime_commit(disc, error, true);
}
