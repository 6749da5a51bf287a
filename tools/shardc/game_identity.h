// The game id and configuration hash shards are published under, as the shard loader of the
// title keys its cache: from the title's game.toml, or for a bare game id from the tier folders
// its cache already holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/shardc/c_emitter.h"

namespace shardc {

struct GameIdentity {
    std::string game;
    uint32_t config_hash = 0;
    // From a game.toml: the entry of [load_accel.vsync_query] (0 when none).
    uint32_t vsync_query_func = 0;
    // From a game.toml: its [[mod_immediate.sites]].
    std::vector<ImmediateSite> immediate_sites;
    // From a game.toml: its [[draw_distance.clamp]].
    std::vector<ClampSite> clamp_sites;
    // From a game.toml: its [[widescreen.hook_sites]].
    std::vector<HookSite> hook_sites;
    // From a game.toml: its [data_shards] funcs.
    std::vector<uint32_t> data_shard_funcs;
    // From a game.toml: [widescreen] sprite_tag_funcs.
    std::vector<uint32_t> sprite_tag_funcs;
    // From a game.toml: [recompiler] lockstep_hooks.
    bool lockstep_hooks = false;
    std::string error;  // empty when both were found
    std::string note;   // how the hash was chosen, when the player may want to know
};

// game_arg is a game id or the path of a game.toml (an existing file, or a name ending in
// ".toml"). A hash given besides a game.toml must be the one the file yields; a game id without
// a hash takes the one configuration hash its folders under cache_root hold for the current code
// generation.
GameIdentity resolve_game(const std::string& game_arg, std::optional<uint32_t> given_hash, const std::string& cache_root);

}  // namespace shardc
