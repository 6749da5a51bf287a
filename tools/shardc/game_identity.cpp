/*
 * Turns the command line's game argument into the id and configuration hash that shards are keyed
 * by. An argument that names a TOML file is loaded, and the hash is computed from its settings,
 * with the code-site lists copied along. A bare id takes a given hash first, then the single hash
 * found in the cache's folder names, then the hash of a default configuration. Failures are
 * returned as text in the result's error field, so a caller has to test that before using the
 * rest.
 */
#include "tools/shardc/game_identity.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_paths.h"
#include "config/codegen_hash.h"
#include "config/game_config.h"

namespace shardc {

namespace {

namespace fs = std::filesystem;

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// A name ending in .toml counts even when no such file exists, so a mistyped path ends in a load
// error instead of being taken for a game id.
bool names_a_toml(const std::string& arg) {
    std::error_code ec;
    if (fs::is_regular_file(arg, ec)) return true;
    return arg.size() > 5 && arg.compare(arg.size() - 5, 5, ".toml") == 0;
}

// The configuration hashes of the game's tier folders of this code generation, both tiers.
std::set<uint32_t> cached_hashes(const std::string& root, const std::string& game) {
    // The current code generation's hash is part of the prefix, so folders left by another
    // generation never match.
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "cg19_%08x_gc", overlay_loader_codegen_hash());
    std::set<uint32_t> out;
    for (const char* tier : {"gcc", "tcc"}) {
        // A missing tier folder only sets ec, which skips the loop: an empty cache gives an empty
        // set, not an exception.
        std::error_code ec;
        const fs::path folder = fs::path(root) / game / tier / kOverlayArchAbi;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            unsigned hash = 0;
            char tail = 0;
            // The 11 characters after the prefix are eight hex digits, "_f" and one last
            // character, which must be 0. The length test is needed because %8x also accepts fewer
            // digits and sscanf ignores trailing text.
            if (name.rfind(prefix, 0) == 0 && name.size() == std::string(prefix).size() + 11 &&
                std::sscanf(name.c_str() + std::string(prefix).size(), "%8x_f%c", &hash, &tail) == 2 && tail == '0')
                out.insert(hash);
        }
    }
    // A hash present under both gcc and tcc is held once, so it still counts as a single
    // configuration.
    return out;
}

}  // namespace

GameIdentity resolve_game(const std::string& game_arg, std::optional<uint32_t> given_hash, const std::string& cache_root) {
    GameIdentity r;
    if (names_a_toml(game_arg)) {
        try {
            const KestrivelV4::GameConfig config = KestrivelV4::load_game_config(game_arg);
            r.game = config.id;
            r.config_hash = KestrivelV4::overlay_codegen_config_hash(config);
            r.vsync_query_func = config.vsync_query_func;
            for (const auto& site : config.mod_immediate_sites)
                r.immediate_sites.push_back({site.address, site.expected, site.group, site.values});
            for (const auto& site : config.draw_distance_clamps)
                r.clamp_sites.push_back({site.address, site.expected, site.reg});
            for (const auto& site : config.title_hook_sites)
                r.hook_sites.push_back(
                    {site.address, site.expected, site.hook, site.reg, site.layer, site.mask, site.period});
            r.data_shard_funcs = config.data_shard_funcs;
            r.sprite_tag_funcs = config.sprite_tag_funcs;
            r.lockstep_hooks = config.lockstep_hooks;
        } catch (const std::exception& e) {
            r.error = "cannot read the game configuration " + game_arg + ": " + e.what();
            return r;
        }
        if (r.game.empty()) r.error = game_arg + " names no game id";
        else if (given_hash && *given_hash != r.config_hash)
            r.error = "--config-hash " + hex(*given_hash) + " is not " + hex(r.config_hash) +
                      ", the configuration hash of " + game_arg + " (the shard loader would never look at it)";
        return r;
    }
    r.game = game_arg;
    // With a bare id the given hash is used unchecked, without looking at the cache, and the site
    // lists stay empty.
    if (given_hash) {
        r.config_hash = *given_hash;
        return r;
    }
    const std::set<uint32_t> found = cached_hashes(cache_root, game_arg);
    if (found.size() == 1) {
        r.config_hash = *found.begin();
        return r;
    }
    if (found.empty()) {
        // A fresh cache folder: the hash of a configuration with no code-generation settings, which
        // is what a title's game.toml gives unless it names some (those need --game GAME.TOML).
        r.config_hash = KestrivelV4::overlay_codegen_config_hash(KestrivelV4::GameConfig{});
        r.note = "no shards of game " + game_arg + " in the cache folder " + cache_root +
                 " yet: configuration hash " + hex(r.config_hash) +
                 ", a title's with no code-generation settings (name its game.toml with --game if it has any)";
        return r;
    }
    // Two or more hashes leave no basis for a choice, so config_hash stays 0 and the error lists
    // them in ascending order.
    std::string list;
    for (uint32_t h : found) list += (list.empty() ? "" : ", ") + hex(h);
    r.error = "the cache folder " + cache_root + " holds game " + game_arg + " under several configuration hashes (" +
              list + ")";
    r.error += ": name the title's game.toml with --game, or give --config-hash";
    return r;
}

}  // namespace shardc
