// TOML-level readers of the configuration library. Pulls in toml11: include only from .cpp files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <toml.hpp>
#include <vector>

#include "config/runtime_config.h"
#include "platform/toml_guard.h"
#include "config/site_tables.h"

namespace KestrivelV4 {

struct GameConfig;

// Parses a whole file (comments discarded). A file that cannot be read (a folder, FIFO or device
// included) throws std::runtime_error "cannot read <path>: <reason>"; text beyond the TOML limits
// (platform/toml_guard.h) throws std::runtime_error with the guard's refusal; syntax errors are
// toml::syntax_error.
// max_bytes bounds the file's size (game.toml's tables may hold thousands of sites).
toml::value parse_toml_file(const std::filesystem::path& path, size_t max_bytes = platform::kTomlMaxBytes);

// Parses text already read and checked, NAME standing for its source in toml11's messages; the one
// place the parser is instantiated, which costs every file that does it many seconds to compile.
toml::value parse_toml_text(const std::string& text, const std::string& name);

// An integer or float value of an existing key as a double; other types fail with toml11's errors.
double toml_number(const toml::value& table, const std::string& key);

// Key readers; each takes the table it reads from, already chosen by the caller.
std::vector<std::string> read_sha256_list(const toml::value& main_table, const std::string& key);
void read_cull_site_list(const toml::value& cull_table, const std::string& key, std::vector<uint32_t>& list);
void read_aspect_cone_hex_triple(const toml::value& cone_table, const std::string& path, const std::string& key,
                                 uint32_t (&out)[3]);
void read_aspect_cone_count_triple(const toml::value& cone_table, const std::string& path, const std::string& key,
                                   uint32_t (&out)[3]);
int32_t read_aspect_cone_site_reg(const toml::value& site_table, const std::string& path, const std::string& key,
                                  int32_t fallback);
uint32_t read_bg2d_count(const toml::value& bg2d_table, const std::string& key, uint32_t fallback);
uint32_t read_bg2d_address(const toml::value& bg2d_table, const std::string& key);

// One [[widescreen.cull.sxy]] entry; used_addresses is shared by every entry of one file and
// collects the physical fold and consumer addresses accepted so far.
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value& entry, const std::string& path_text,
                                          std::set<uint32_t>& used_addresses);
// The [widescreen] table and its cull, aspect-cone, bg2d, backdrop and dome sub-tables.
void read_widescreen_tables(const toml::value& root, const std::string& path, GameConfig& cfg);

std::vector<DrawDistanceClampSite> parse_draw_distance_clamps(const toml::value& root, const std::string& path);
// [[widescreen.hook_sites]] of the [widescreen] table.
std::vector<TitleHookSite> parse_title_hook_sites(const toml::value& widescreen, const std::string& path);
std::vector<ModImmediateSite> parse_mod_immediate_sites(const toml::value& root, const std::string& path);

// The tables and keys of a parsed game.toml that no reader knows, each as a notice text naming it
// and the nearest known name ("unknown key func in [data_shards]; the nearest known name is
// funcs; it is ignored"), in name order.
std::vector<std::string> game_toml_unknown_names(const toml::value& root);

RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root);

// Run overrides laid over a parsed settings.toml, and undone in the text about to be saved.
void apply_run_overrides(toml::value& table);
std::string restore_overridden_keys(const std::string& new_text, const toml::value& disk_table);

}  // namespace KestrivelV4
