// The launcher window on a synthetic game, with fakes chosen by the environment; every call into a
// fake is logged as one JSON line on stdout, and the run ends with "launcher result N".
//   launcher_harness DISC
//   LNG_HARNESS_MODS: none (default), sync_ok, sync_fail, progress, progress_throw, features (the
//     built-in enhancement packages and the runtime settings pages; LNG_HARNESS_REFUSE=KEY refuses
//     writes of that option key with the text "refused KEY"; LNG_HARNESS_EXTRA_FEATURES=1 adds
//     three mod features, LNG_HARNESS_REFUSE_ENABLE=ID refuses switching one; LNG_HARNESS_IR_ON=1
//     starts the internal-resolution package on; LNG_HARNESS_CAMERA=1 adds an enabled feature with
//     camera controls, for the controller page's 3D camera card)
//   LNG_HARNESS_NETPLAY: none (default), table (launcher_harness_netplay.cpp: a JSON fixture in
//     LNG_HARNESS_NETPLAY_FIXTURE; LNG_HARNESS_IN_LOBBY (0/1), LNG_HARNESS_AUTOMATCH_STATE,
//     LNG_HARNESS_QUEUED_SECS, LNG_HARNESS_POOL)
//   LNG_HARNESS_ASSIST=1, LNG_HARNESS_CREDITS=text, LNG_HARNESS_PLAYER_NAME=name
//   LNG_HARNESS_SYSTEM: psx (default), snes, n64, nes, genesis, gb, gba: the console profile with
//     that console's game information (snes also offers MSU-1 music with a help text), its bind
//     files LNG_HARNESS_KEYBINDS and LNG_HARNESS_CONFIG (default: the working folder's); on a
//     console other than psx the run ends with the MSU-1 and HD pack settings as
//     "settings msu1 N DIR" and "settings hdpack N DIR"
//   LNG_HARNESS_PAKS=n: n Transfer Pak ports; LNG_HARNESS_TPAK1..4 the ports' cartridges (a name
//     with "red" inspects as a known cartridge with a save, "bad" fails inspection)
//   LNG_HARNESS_SOLAR=1: the solar sensor
//   LNG_HARNESS_HIDE_BINDS=1: the title hides the controller page's binding card
//   LNG_HARNESS_FULLSCREEN=n: the fullscreen setting (the controller page's two columns)
//   LNG_HARNESS_CARDS=1: the card service of launcher_harness_cards.cpp, with the card files
//     LNG_HARNESS_CARD1 and LNG_HARNESS_CARD2
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/contracts/launcher_game_info.h"
#include "launcher/contracts/launcher_mod_provider.h"
#include "launcher/contracts/launcher_netplay_table.h"
#include "launcher/contracts/launcher_settings.h"
#include "launcher/launcher_profile_apply.h"
#include "launcher/launcher_window.h"
#include "launcher/ui/mod_commit_entries.h"
#include "platform/x11_errors.h"
#include "tests/launcher/launcher_harness_cards.h"
#include "tests/launcher/launcher_harness_netplay.h"

namespace {

// Runs the launcher window once on a made-up game and prints on stdout what the window asked of
// its fakes. main reads the environment, fills a mod provider, a game description and the
// settings, hands them to dravik_launcher_run_window and prints the outcome once that returns. The
// fakes keep their state in globals of this namespace, so an option or switch written through one
// callback shows in the next read through another. main must finish setting up those globals
// before the window opens. The JSON lines go through log_line, which holds one lock for a whole
// line.
std::mutex g_log_lock;

void log_line(const std::string& json) {
    std::lock_guard<std::mutex> lock(g_log_lock);
    std::printf("%s\n", json.c_str());
    // Into a pipe stdout is block-buffered, so without the flush a reader would get the lines only
    // when the buffer fills or the program ends.
    std::fflush(stdout);
}

// The fallback stands in only for an unset variable. One that is set but empty gives an empty
// string, so an empty LNG_HARNESS_MODS is not "none" and main still passes the provider to the
// game.
std::string env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

// Unlike env, an empty variable counts as unset here. atoi gives 0 for text that does not start
// with a number, so a switch set to "yes" stays off while "1" or "2" turns it on.
int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Set at the start of main; the commit fakes read it to choose their answer.
std::string mods_mode;

// Succeeds in the sync_ok mode alone. sync_fail has no branch of its own: like every other mode
// that gets here, it answers 0.
int fake_commit(void*, const char* path) {
    log_line(std::string("{\"call\":\"commit\",\"path\":\"") + path + "\"}");
    return mods_mode == "sync_ok" ? 1 : 0;
}

// Gives a failure without a reason text. The features mode puts ff_error in its place.
const char* fake_error(void*) {
    log_line("{\"call\":\"error\"}");
    return "";
}

// Does no work and answers 0 at once; launch_after is the one argument that reaches the log.
int fake_prepare(void*, const char*, const char*, int launch_after) {
    log_line("{\"call\":\"prepare\",\"launch_after\":" + std::to_string(launch_after) + "}");
    return 0;
}

// The same number for the whole run, so the mod content never appears to have changed.
uint64_t fake_revision(void*) { return 1; }

// Judges the cartridge by its path text alone and opens no file. The match is case-sensitive and
// covers folder names too. "bad" is tested first, so "bad_red.gb" fails and leaves the record
// untouched; "red.gb" gives POCKET RED, kind 1 and a save, and "blue.gb" gives POCKET, kind 0 and
// empty save fields.
int fake_tpak_inspect(const char* rom, const char*, DravikLauncherCTpakInfo* record, void*) {
    if (std::strstr(rom, "bad")) return 0;
    const bool red = std::strstr(rom, "red") != nullptr;
    std::snprintf(record->cart_title, sizeof record->cart_title, "%s", red ? "POCKET RED" : "POCKET");
    std::snprintf(record->save_label, sizeof record->save_label, "%s", red ? "Battery RAM 32 KiB" : "");
    std::snprintf(record->save_id, sizeof record->save_id, "%s", red ? "A1B2" : "");
    record->cart_kind = red ? 1 : 0;
    return 1;
}

// Passes every non-empty path without opening it, so a netplay run needs no real disc image. A
// null or empty path answers 0 and leaves the record as it was.
int fake_disc_verify(const char* path, DravikLauncherCDiscVerify* v) {
    if (!path || !*path) return 0;
    *v = {};
    std::snprintf(v->serial, sizeof v->serial, "HARN-00001");
    std::snprintf(v->region, sizeof v->region, "NTSC-U");
    v->iso_header = 1;
    v->verdict = 1;
    v->tracks = 1;
    v->netplay_disc = 1;
    std::snprintf(v->fingerprint, sizeof v->fingerprint, "harness-disc");
    return 1;
}

// Reports 1.5, -0.2 and NaN in turn every 50 ms for at most 20 s, and stops when a report
// answers 0.
int fake_commit_progress(void*, const char* path, LauncherModReportFn report, void* job) {
    log_line(std::string("{\"call\":\"commit_progress\",\"path\":\"") + path + "\"}");
    // Throws a plain int, which a handler for std::exception does not catch. The commit_progress
    // line is already logged by then, and no report has been made.
    if (mods_mode == "progress_throw") throw 1;
    // One value above 1, one below 0 and one that compares false with everything, so a limit built
    // from comparisons has to deal with NaN separately. Index 0 reports 1.5, index 1 reports -0.2,
    // index 2 NaN, and index 3 starts again at 1.5.
    const float values[3] = {1.5f, -0.2f, std::numeric_limits<float>::quiet_NaN()};
    for (int i = 0; i < 400; ++i) {
        const int r = report(job, values[i % 3], "Checking content");
        char line[96];
        std::snprintf(line, sizeof line, "{\"call\":\"report\",\"index\":%d,\"returned\":%d}", i, r);
        log_line(line);
        // Checked after the log line, so a stopped run's last report line shows "returned":0.
        if (r == 0) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reached only when all 400 reports were answered with something other than 0; a stopped
    // commit returns 0 instead.
    return 1;
}


// The Settings view's packages: features with options, a choice list per choice option.
struct FakeOption {
    std::string key;
    int type;  // 0 boolean, 1 choice, 2 integer, 3 text
    // Held as text whatever the type, such as "false" for a boolean or "50" for an integer.
    std::string value;
    std::vector<std::pair<std::string, std::string>> choices;  // value, label
};
// A feature is known by package and id together, as neither is unique: psx.runtime.settings holds
// both "general" and "display", and the id "pgxp" also appears under extra.three.
struct FakeFeature {
    std::string package, id;
    bool enabled;
    std::vector<FakeOption> options;
    // Last and with a default, so the initialisers that list four values stay valid; only the
    // camera feature in main gives a fifth.
    bool camera_controls = false;
};
// The position here is the index that ff_get answers to. The list grows only in main before the
// window opens; later calls change entries in place, so pointers from fake_feature stay valid.
std::vector<FakeFeature> g_features;
// g_refuse is the option key whose writes fail. g_error holds the text of the latest refusal and
// stays until another refusal replaces it.
std::string g_refuse, g_error;

void features_init() {
    using C = std::vector<std::pair<std::string, std::string>>;
    // Only "6x" carries a label of its own, so the list mixes labelled choices with ones that have
    // just a value.
    const C res = {{"1x", ""}, {"2x", ""}, {"4x", ""}, {"5x", ""}, {"6x", "Sharp"}, {"720p", ""}, {"1080p", ""}};
    // internal-resolution has to stay first, because main switches it on as g_features[0].
    g_features = {
        {"psx.enhancement.internal-resolution", "internal-resolution", false,
         {{"resolution", 1, "1080p", res}, {"dynamic_resolution", 0, "false", {}}}},
        {"psx.enhancement.image-filtering", "image-filtering", false,
         {{"smoothing", 1, "sharp", {{"sharp", ""}, {"smooth", ""}}},
          {"texture_filtering", 1, "nearest", {{"nearest", ""}, {"bilinear", ""}}},
          {"fmv_filtering", 1, "nearest", {{"nearest", ""}, {"bicubic", ""}}}}},
        {"psx.enhancement.pgxp", "pgxp", false, {{"culling", 0, "false", {}}}},
        {"psx.enhancement.crt-filter", "crt-filter", false, {{"strength", 2, "50", {}}}},
        {"psx.feature.rewind", "rewind", false, {{"depth", 2, "100", {}}}},
        {"psx.runtime.settings", "general", true, {{"video.fast_boot", 0, "false", {}}}},
        {"psx.runtime.settings", "display", true,
         {{"video.geometry_correction", 0, "false", {}},
          {"video.perspective_texturing", 0, "false", {}},
          {"video.antialiasing_mode", 1, "off", {{"off", ""}, {"fxaa", ""}, {"fxaa_hq", ""}}},
          {"video.dithering", 1, "on", {{"off", ""}, {"on", ""}, {"fine", ""}}},
          {"video.texture_lod", 1, "off", {{"off", ""}, {"mipmap", ""}}},
          {"video.anisotropic_filtering", 2, "1", {}},
          {"video.fmv_chroma_smoothing", 0, "false", {}},
          {"video.accurate_blending", 0, "true", {}},
          {"video.bloom", 2, "0", {}},
          {"video.post_shader", 3, "", {}},
          {"video.supersample", 2, "1", {}}}},
    };
}

// Three enabled features outside the Settings packages; LNG_HARNESS_REFUSE_ENABLE=ID refuses
// switching that feature.
void extra_features_init() {
    g_features.push_back({"extra.one", "a", true, {}});
    g_features.push_back({"extra.two", "b", true, {}});
    // Shares its id with the enhancement package's "pgxp", so a lookup by id alone would find the
    // wrong feature.
    g_features.push_back({"extra.three", "pgxp", true, {}});
}
// Compared with the feature id and not the package, so "pgxp" refuses both features of that id.
std::string g_refuse_enable;

// Returns a pointer into g_features, so ff_enable and ff_set change the stored feature itself. An
// unknown pair gives null, which each caller turns into 0.
FakeFeature* fake_feature(const char* package, const char* feature) {
    for (FakeFeature& f : g_features)
        if (f.package == package && f.id == feature) return &f;
    return nullptr;
}

int32_t ff_count(void*) { return int32_t(g_features.size()); }

// An index out of range answers 0 and leaves the record alone. Otherwise the record is cleared
// first, so fields not filled here are zero. The id doubles as the display name.
int32_t ff_get(void*, int32_t i, DravikLauncherCModFeature* out) {
    if (i < 0 || i >= int32_t(g_features.size())) return 0;
    const FakeFeature& f = g_features[size_t(i)];
    *out = {};
    std::snprintf(out->id, sizeof out->id, "%s", f.id.c_str());
    std::snprintf(out->package_id, sizeof out->package_id, "%s", f.package.c_str());
    std::snprintf(out->name, sizeof out->name, "%s", f.id.c_str());
    out->enabled = f.enabled;
    out->camera_controls = f.camera_controls;
    out->option_count = int32_t(f.options.size());
    return 1;
}

// Every option gets the range 0 to 300 in steps of 1, whatever its type, and its key as the label.
// The value is the current one, so a write accepted by ff_set shows at the next call.
int32_t ff_option(void*, const char* package, const char* feature, int32_t i, DravikLauncherCModOption* out) {
    const FakeFeature* f = fake_feature(package, feature);
    if (!f || i < 0 || i >= int32_t(f->options.size())) return 0;
    const FakeOption& o = f->options[size_t(i)];
    *out = {};
    std::snprintf(out->key, sizeof out->key, "%s", o.key.c_str());
    std::snprintf(out->label, sizeof out->label, "%s", o.key.c_str());
    std::snprintf(out->value, sizeof out->value, "%s", o.value.c_str());
    out->type = o.type;
    out->minimum = 0;
    out->maximum = 300;
    out->step = 1;
    out->choice_count = int32_t(o.choices.size());
    return 1;
}

// The index counts within the named option's own choices. For "resolution", index 4 gives "6x"
// with the label "Sharp", and index 7 is past the seven entries and answers 0.
int32_t ff_choice(void*, const char* package, const char* feature, const char* key, int32_t i,
                  DravikLauncherCModChoice* out) {
    const FakeFeature* f = fake_feature(package, feature);
    if (!f) return 0;
    for (const FakeOption& o : f->options)
        if (o.key == key && i >= 0 && i < int32_t(o.choices.size())) {
            *out = {};
            std::snprintf(out->value, sizeof out->value, "%s", o.choices[size_t(i)].first.c_str());
            std::snprintf(out->label, sizeof out->label, "%s", o.choices[size_t(i)].second.c_str());
            return 1;
        }
    return 0;
}

// Logs before deciding, so a refused attempt appears in the output as well. A refusal leaves the
// stored state as it was, and the next ff_get still reports it.
int32_t ff_enable(void*, const char* package, const char* feature, int32_t on) {
    log_line(std::string("{\"call\":\"feature_enable\",\"package\":\"") + package + "\",\"feature\":\"" + feature +
             "\",\"enabled\":" + std::to_string(on) + "}");
    if (g_refuse_enable == feature) {
        g_error = "cannot switch " + g_refuse_enable;
        return 0;
    }
    FakeFeature* f = fake_feature(package, feature);
    if (!f) return 0;
    f->enabled = on != 0;
    return 1;
}

// Stores the text as given, without checking it against the type, range or choices; the log shows
// exactly what the window sent, refused or not.
int32_t ff_set(void*, const char* package, const char* feature, const char* key, const char* value) {
    log_line(std::string("{\"call\":\"feature_set_option\",\"package\":\"") + package + "\",\"feature\":\"" +
             feature + "\",\"key\":\"" + key + "\",\"value\":\"" + value + "\"}");
    // Matches the key in whatever package it occurs. With LNG_HARNESS_REFUSE=strength the CRT
    // filter keeps "50" and ff_error answers "refused strength".
    if (g_refuse == key) {
        g_error = "refused " + g_refuse;
        return 0;
    }
    FakeFeature* f = fake_feature(package, feature);
    if (!f) return 0;
    for (FakeOption& o : f->options)
        if (o.key == key) {
            o.value = value;
            return 1;
        }
    return 0;
}

// Points into g_error, so the text holds only until the next refusal assigns a new one.
const char* ff_error(void*) { return g_error.c_str(); }

// Two installed packages: one with a single version, one with two; both removable.
std::vector<std::string> g_packages = {"pkg.one", "pkg.two"};

int32_t fp_count(void*) { return int32_t(g_packages.size()); }

// Indices follow the current list: once pkg.one is removed, index 0 is pkg.two and index 1 answers
// 0.
int32_t fp_get(void*, int32_t i, DravikLauncherCModPackage* out) {
    if (i < 0 || i >= int32_t(g_packages.size())) return 0;
    *out = {};
    std::snprintf(out->id, sizeof out->id, "%s", g_packages[size_t(i)].c_str());
    std::snprintf(out->name, sizeof out->name, "%s", g_packages[size_t(i)].c_str());
    std::snprintf(out->version, sizeof out->version, "1.0");
    out->removable = 1;
    return 1;
}

int32_t fp_version_count(void*, const char* package) { return std::strcmp(package, "pkg.two") == 0 ? 2 : 1; }

// Index 0 is "1.0", the version fp_get reports, and is the selected one; index 1 is "1.1".
int32_t fp_version_get(void*, const char*, int32_t i, DravikLauncherCModVersion* out) {
    *out = {};
    std::snprintf(out->version, sizeof out->version, "1.%d", i);
    out->selected = i == 0;
    return 1;
}

// Accepts any choice and stores nothing, so fp_version_get goes on marking index 0 as selected.
int32_t fp_select(void*, const char*, const char*) { return 1; }

// The version goes only to the log; the package leaves the list as a whole, and fp_count drops by
// one. A name not in the list answers 0.
int32_t fp_remove(void*, const char* package, const char* version) {
    log_line(std::string("{\"call\":\"remove\",\"package\":\"") + package + "\",\"version\":\"" + version + "\"}");
    for (size_t i = 0; i < g_packages.size(); ++i)
        if (g_packages[i] == package) {
            g_packages.erase(g_packages.begin() + long(i));
            return 1;
        }
    return 0;
}

// The rewind feature needs two files; paths set here are kept.
std::string g_resource_path[2];

// With LNG_HARNESS_FOLDER, feature "a" of extra.one has an optional folder set to that path.
std::string g_folder;

// Must agree with ff_resource_get, which serves the same indices: one for extra.one when a folder
// is set, two for rewind, none for other packages.
int32_t ff_resource_count(void*, const char* package, const char*) {
    if (std::strcmp(package, "extra.one") == 0) return g_folder.empty() ? 0 : 1;
    return std::strcmp(package, "psx.feature.rewind") == 0 ? 2 : 0;
}

int32_t ff_resource_get(void*, const char* package, const char*, int32_t i, DravikLauncherCModResource* out) {
    if (std::strcmp(package, "extra.one") == 0 && i == 0 && !g_folder.empty()) {
        *out = {};
        std::snprintf(out->id, sizeof out->id, "pack");
        std::snprintf(out->label, sizeof out->label, "Texture folder");
        std::snprintf(out->path, sizeof out->path, "%s", g_folder.c_str());
        std::snprintf(out->type, sizeof out->type, "folder");
        return 1;
    }
    // The index check also keeps the access to the two entries of g_resource_path within bounds.
    if (std::strcmp(package, "psx.feature.rewind") != 0 || i < 0 || i > 1) return 0;
    *out = {};
    std::snprintf(out->id, sizeof out->id, "file%d", i);
    std::snprintf(out->label, sizeof out->label, "%s", i == 0 ? "First file" : "Second file");
    std::snprintf(out->path, sizeof out->path, "%s", g_resource_path[i].c_str());
    // Splitting at the commas gives empty entries at the start and in the middle, around "*.a" and
    // "*.b", which a reader of the list has to cope with.
    std::snprintf(out->patterns, sizeof out->patterns, "%s", ",*.a,,*.b");
    std::snprintf(out->type, sizeof out->type, "file");
    // The folder of extra.one leaves this at 0 from the clearing, which makes it the optional one.
    out->required = 1;
    return 1;
}

int32_t ff_resource_set(void*, const char* package, const char* feature, const char* id, const char* path) {
    log_line(std::string("{\"call\":\"feature_resource_set_path\",\"package\":\"") + package +
             "\",\"feature\":\"" + feature + "\",\"resource\":\"" + id + "\",\"path\":\"" + path + "\"}");
    // Mirrors the ids made in ff_resource_get: "file1" goes to index 1 and "file0" to index 0, and
    // the next read returns the new path.
    g_resource_path[std::strcmp(id, "file1") == 0 ? 1 : 0] = path;
    return 1;
}

}  // namespace

// Builds the provider, then the game, then the settings, and runs the window on them. Structures
// and strings whose addresses go into the game are static, so those pointers stay valid as long as
// the process runs.
int main(int argc, char** argv) {
    const char* disc = argc > 1 ? argv[1] : "";
    platform::x11_error_handler_install();  // as the program does before SDL starts
    mods_mode = env("LNG_HARNESS_MODS", "none");

    // Zeroed, so callbacks that the chosen mode does not set stay null.
    static DravikLauncherCModProvider provider{};
    provider.commit = &fake_commit;
    provider.error = &fake_error;
    if (mods_mode == "progress" || mods_mode == "progress_throw") {
        LauncherModAsyncEntries a{};
        a.preparation_support = 1;
        a.prepare = &fake_prepare;
        a.revision = &fake_revision;
        a.commit_progress = &fake_commit_progress;
        launcher_mod_register_async(&provider, &a);
    }

    if (mods_mode == "features") {
        // Has to come before the other switches: it assigns the whole list, which would drop
        // features added earlier, and the internal-resolution switch needs entry 0 to exist.
        features_init();
        if (env_int("LNG_HARNESS_EXTRA_FEATURES", 0)) extra_features_init();
        if (env_int("LNG_HARNESS_CAMERA", 0)) g_features.push_back({"extra.voxel", "camera", true, {}, true});
        if (env_int("LNG_HARNESS_IR_ON", 0)) g_features[0].enabled = true;  // at its stored "1080p"
        g_refuse_enable = env("LNG_HARNESS_REFUSE_ENABLE");
        g_folder = env("LNG_HARNESS_FOLDER");
        g_refuse = env("LNG_HARNESS_REFUSE");
        // Replaces fake_error, so that the refusal texts in g_error can reach the window.
        provider.error = &ff_error;
        provider.feature_count = &ff_count;
        provider.feature_get = &ff_get;
        provider.feature_option_get = &ff_option;
        provider.feature_choice_get = &ff_choice;
        provider.feature_enable = &ff_enable;
        provider.feature_set_option = &ff_set;
        provider.package_count = &fp_count;
        provider.package_get = &fp_get;
        provider.version_count = &fp_version_count;
        provider.version_get = &fp_version_get;
        provider.select = &fp_select;
        provider.remove = &fp_remove;
        provider.feature_resource_count = &ff_resource_count;
        provider.feature_resource_get = &ff_resource_get;
        provider.feature_resource_set_path = &ff_resource_set;
    }

    static DravikLauncherCNetplayCallbacks netplay{};
    // Filled on every run, but the game gets its address only when LNG_HARNESS_NETPLAY is "table".
    harness_netplay_fill(&netplay);

    static DravikLauncherCGameInfo game{};
    game.title = "Harness";
    game.platform_name = "PLAYSTATION";
    // Static because the game keeps their c_str() pointers; a temporary string would be gone at
    // the end of its statement.
    static const std::string keybinds = env("LNG_HARNESS_KEYBINDS"), config = env("LNG_HARNESS_CONFIG");
    game.keybinds_path = keybinds.empty() ? nullptr : keybinds.c_str();
    game.config_ini_path = config.empty() ? nullptr : config.c_str();
    game.transfer_pak_ports = env_int("LNG_HARNESS_PAKS", 0);
    game.transfer_pak_inspect = &fake_tpak_inspect;
    game.offer_solar_sensor = env_int("LNG_HARNESS_SOLAR", 0);
    game.hide_bind_card = env_int("LNG_HARNESS_HIDE_BINDS", 0);
    game.media_noun = "disc";
    game.max_players = 2;
    game.mod_provider = mods_mode == "none" ? nullptr : &provider;
    game.netplay = env("LNG_HARNESS_NETPLAY") == "table" ? &netplay : nullptr;
    game.netplay_available = game.netplay ? 1 : 0;
    // With the netplay table the disc passes the host's check as a netplay disc.
    if (game.netplay) game.disc_verify = &fake_disc_verify;
    game.offer_assist_tools = env_int("LNG_HARNESS_ASSIST", 0);
    static std::string credits = env("LNG_HARNESS_CREDITS");
    game.credits_text = credits.empty() ? nullptr : credits.c_str();
    if (env_int("LNG_HARNESS_CARDS", 0)) game.memcard_manager = harness_card_service();

    const std::string system = env("LNG_HARNESS_SYSTEM", "psx");
    // psx is not listed, so it keeps the PlayStation values set above and gets no profile. An
    // unknown code ends up the same way.
    static const std::pair<const char*, const char*> kSystems[] = {
        {"snes", "SUPER NINTENDO"}, {"n64", "NINTENDO 64"},  {"nes", "NINTENDO ENTERTAINMENT SYSTEM"},
        {"genesis", "SEGA GENESIS"}, {"gb", "GAME BOY"},     {"gba", "GAME BOY ADVANCE"}};
    bool sibling = false;
    for (const auto& [code, name] : kSystems)
        if (system == code) {
            // Runs before the name and code are assigned, so those two hold whatever the profile
            // sets.
            launcher_profile_apply(&game, code);
            game.platform_name = name;  // the SNES defaults leave the code unset
            game.platform_code = code;
            sibling = true;
        }
    // Placed after the profile, which therefore cannot overwrite the offer or its help text.
    if (system == "snes") {
        game.offer_msu1 = 1;
        game.msu1_note = "MSU-1 help";
    }

    static const char* const renderers[] = {"Software", "OpenGL (Recommended)"};
    if (mods_mode == "features") {
        game.offer_renderer_choice = 1;
        game.renderer_labels = renderers;
        game.renderer_count = 2;
        game.offer_frame_interpolation = 1;
    }

    static DravikLauncherCSettings settings{};
    // Index 1 is "OpenGL (Recommended)" in the renderer list above; in the other modes the index
    // stays 0.
    if (mods_mode == "features") settings.renderer_index = 1;
    settings.fullscreen = env_int("LNG_HARNESS_FULLSCREEN", 0);
    std::snprintf(settings.player_name, sizeof settings.player_name, "%s", env("LNG_HARNESS_PLAYER_NAME").c_str());
    for (int slot = 0; slot < 2; ++slot)
        std::snprintf(settings.memcard_path[slot], sizeof settings.memcard_path[slot], "%s",
                      env(slot == 0 ? "LNG_HARNESS_CARD1" : "LNG_HARNESS_CARD2").c_str());
    // Variables count from 1 and ports from 0, so port 0 reads LNG_HARNESS_TPAK1. All four are
    // filled even when LNG_HARNESS_PAKS offers fewer ports, and a path too long for its field is
    // cut.
    for (int port = 0; port < 4; ++port)
        std::snprintf(settings.tpak_rom[port], sizeof settings.tpak_rom[port], "%s",
                      env(("LNG_HARNESS_TPAK" + std::to_string(port + 1)).c_str()).c_str());
    char out[1024] = "";
    // The settings go in by address and are read again below, so the lines printed afterwards show
    // what the window left in them.
    const int result = dravik_launcher_run_window("Harness", &settings, &game, nullptr, disc, out, sizeof out);
    std::printf("launcher result %d\n", result);
    if (sibling) {
        std::printf("settings msu1 %d %s\n", settings.msu1_enabled, settings.msu1_dir);
        std::printf("settings hdpack %d %s\n", settings.hdpack_enabled, settings.hdpack_dir);
    }
    // Printed only when the window left a netplay launch pending, so a missing line means that
    // none was requested.
    if (settings.netplay_launch.pending)
        std::printf("netplay launch slot %d session %d\n", settings.netplay_launch.local_slot,
                    settings.netplay_launch.session_id);
    // The exit code is 0 whatever the window returned; a caller has to read the "launcher result"
    // line.
    return 0;
}
