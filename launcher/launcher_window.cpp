/*
 * Runs one launcher session, from the stored window size to the result code returned to the host.
 * dravik_launcher_run_window first looks for a launch record named in the environment; if there is
 * one, run_handoff settles that match through the game's netplay callbacks and no window opens.
 * Otherwise it restores the size, opens the platform, fills the model from settings and binds,
 * hands control to the backend, and commits, saves and picks the boot image after the backend
 * returns. The platform, the model, the settings baseline and s_kept are statics shared between
 * runs, so two runs must not overlap.
 */
#include "launcher/launcher_window.h"

#include <SDL.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/contracts/launcher_netplay_table.h"
#include "launcher/contracts/launcher_relaunch.h"
#include "launcher/contracts/launcher_settings.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_file_pickers.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_profile_apply.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_settings_file.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/ui/netplay_pages.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/input_file.h"
#include "platform/log.h"

namespace {

constexpr int kDefaultWidth = 1100, kDefaultHeight = 880;
// Upper bound in bytes, itself still accepted: run_handoff reads the whole record into memory, so
// the size is checked before the buffer is made.
constexpr long kMaxLaunchRecord = 4194304;

// N comes from the array itself, so a pointer will not compile here. Text that is too long is cut
// and still ends in a null; a null pointer gives "".
template <size_t N>
void copy_text(char (&out)[N], const char* text) {
    std::snprintf(out, N, "%s", text ? text : "");
}

// "launcher-window.ini" beside the game's config.ini; empty when there is none to use.
std::string size_file_path(const DravikLauncherCGameInfo* game) {
    if (!game || !game->config_ini_path || !game->config_ini_path[0]) return {};
    const char* ini = game->config_ini_path;
    const char* last = nullptr;
    for (const char* c = ini; *c; ++c)
        if (*c == '/' || *c == '\\') last = c;
    // Length of the folder part with its separator. "/games/x/config.ini" has its last separator
    // at index 8, so folder is 9 and the result is "/games/x/launcher-window.ini". A bare
    // "config.ini" gives 0, a file in the working directory.
    const size_t folder = last ? size_t(last - ini) + 1 : 0;
    // A folder part of up to 1003 characters passes; a longer one gives an empty path, which turns
    // size keeping off.
    if (folder + 21 > 1024) return {};
    return std::string(ini, folder) + "launcher-window.ini";
}

// The file is ours and small; a FIFO, a device or a huge file in its place is said and ignored.
void read_size_file(const std::string& path, int* width, int* height) {
    std::string text, error;
    if (!platform::read_input_file(path, 4096, text, error)) {
        // A missing file is normal on a first run and stays silent; other refusals are logged. In
        // both cases width and height keep the caller's values.
        if (platform::input_file_refusal(path) != "does not exist")
            platform::log_error("launcher window size not read (%s); the default size applies", error.c_str());
        return;
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // 14 is the length of "logical_width=", and 15 below that of "logical_height=". An invalid
        // value stores 0, which the caller takes as no size, and a later line with the same key
        // replaces an earlier one.
        if (line.rfind("logical_width=", 0) == 0) *width = launcher_window_dimension(line.c_str() + 14);
        if (line.rfind("logical_height=", 0) == 0) *height = launcher_window_dimension(line.c_str() + 15);
        at = end + 1;
    }
}

void write_size_file(const std::string& path, int width, int height) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n", width, height);
    psx::atomic_write_file(path, text, nullptr);
}

// The same inclusive range as launcher_window_dimension. The two must change together, or a size
// written here would be refused when it is read back.
bool keepable(int width, int height) { return width >= 200 && width <= 16384 && height >= 200 && height <= 16384; }

// The size the file holds and a newer one waiting to settle. Written while the launcher runs, the
// file costs its close nothing unless the size changed in the last second.
struct KeptSize {
    // Empty when there is no place for the file; keep_size then does nothing.
    std::string path;
    // 0 stands for nothing saved yet. It can't equal a keepable size, which starts at 200, so the
    // first settled size is written.
    int saved_w = 0, saved_h = 0;
    int seen_w = 0, seen_h = 0;
    uint64_t seen_ns = 0;
};
KeptSize s_kept;

// Installed as the backend's size hook. A new size starts a one-second clock, and a call with that
// same size after the second has passed does the writing. Sizes 900, 950 and 1000 seen within one
// second restart the clock each time, and 1000 alone reaches the file.
void keep_size(int width, int height) {
    KeptSize& k = s_kept;
    if (k.path.empty() || !keepable(width, height) || (width == k.saved_w && height == k.saved_h)) return;
    const uint64_t now = platform::mono_ns();
    if (width != k.seen_w || height != k.seen_h) {
        k.seen_w = width;
        k.seen_h = height;
        k.seen_ns = now;
        return;
    }
    // A size dragged through is not written at every step.
    if (now - k.seen_ns < 1000000000ull) return;
    write_size_file(k.path, width, height);
    k.saved_w = width;
    k.saved_h = height;
}

// The failure answer escapes '"' and '\' and turns control characters into blanks.
void write_status(const std::string& record, bool ok, const char* why) {
    // 7 is the length of ".status", the suffix added to the record's path below.
    if (record.size() + 7 > 1099) return;
    std::string text;
    if (ok) {
        text = "{\"ok\":true}\n";
    } else {
        text = "{\"ok\":false,\"why\":\"";
        for (const char* c = why; *c; ++c) {
            if (*c == '"' || *c == '\\') text += '\\';
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
            // compare below 0x20 and turn into a blank.
            text += uint8_t(*c) < 0x20 ? ' ' : *c;
        }
        text += "\"}\n";
    }
    psx::atomic_write_file(record + ".status", text, nullptr);
}

// What the status record and the log say of the lobby's last error: a sentence of the game's own
// as it is, a status code in the launcher's words where it has them (the record's reader shows it
// to the player), else named as the lobby's answer.
std::string settle_detail(const DravikLauncherCNetplayCallbacks* np) {
    const char* last = np->last_error ? np->last_error(np->user) : nullptr;
    if (!last || !*last) return "";
    if (!np_last_error_is_code(np)) return last;
    if (const char* text = np_error_code_text(last)) return text;
    return std::string("the lobby answered \"") + last + "\"";
}

// The one exit for a failed hand-off: it tells stderr and the status file the same reason and
// returns the result code, so a caller can return it in one statement.
int handoff_fail(const std::string& record, const char* why) {
    std::fprintf(stderr, "netplay handoff: %s\n", why);
    write_status(record, false, why);
    return kDravikLauncherClosed;
}

int run_handoff(const char* variable, DravikLauncherCSettings* settings, const DravikLauncherCGameInfo* game,
                const char* initial_rom_path, char* out_rom_path, size_t out_rom_path_size) {
    // Copied before the setenv below, because variable points into the environment and that call
    // may invalidate it.
    const std::string record = std::string(variable).substr(0, 1023);
    // Emptying the variable makes the record count once: a later run in this process finds it
    // empty and opens the window.
    setenv("DRAVIK_NETPLAY_LAUNCH", "", 1);
    char why[512] = "";
    const DravikLauncherCNetplayCallbacks* np = game ? game->netplay : nullptr;
    if (!np || !np->ingest_launch || !np->fill_launch)
        return handoff_fail(record,
                            "this build of the game cannot start a match it did not negotiate itself; update the game");

    FILE* f = platform::open_input_file(record.c_str());
    if (!f) {
        std::snprintf(why, sizeof why, "cannot read the launch record %s", record.c_str());
        return handoff_fail(record, why);
    }
    // Stays -1 when the seek fails, so an unseekable file is refused by the same size check as an
    // empty one.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::rewind(f);
    if (size <= 0 || size > kMaxLaunchRecord) {
        std::fclose(f);
        std::snprintf(why, sizeof why, "the launch record %s is empty or too large", record.c_str());
        return handoff_fail(record, why);
    }
    std::string text(size_t(size), '\0');
    const size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    if (got != text.size()) {
        std::snprintf(why, sizeof why, "cannot read the launch record %s", record.c_str());
        return handoff_fail(record, why);
    }

    // 0 means success here, whereas fill_launch below answers nonzero on success. The game may put
    // its own reason in why; the general sentence is used when it left why empty.
    if (np->ingest_launch(np->user, text.c_str(), why, sizeof why) != 0) {
        if (!why[0]) copy_text(why, "the game refused the launch record");
        return handoff_fail(record, why);
    }
    DravikLauncherCNetplayLaunch launch{};
    if (!np->fill_launch(np->user, &launch) || !launch.pending) {
        const std::string detail = settle_detail(np);
        std::snprintf(why, sizeof why, "the game could not settle the match%s%s", detail.empty() ? "" : ": ",
                      detail.c_str());
        return handoff_fail(record, why);
    }
    // Clears the game's own pending mark after the match was copied into launch. The copy handed
    // to settings keeps its pending value, by which the host can tell that a match waits.
    if (np->clear_launch_pending) np->clear_launch_pending(np->user);
    if (settings) settings->netplay_launch = launch;
    if (out_rom_path && out_rom_path_size)
        std::snprintf(out_rom_path, out_rom_path_size, "%s", initial_rom_path ? initial_rom_path : "");
    std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record.c_str(), unsigned(launch.session_id),
                 int(launch.local_slot));
    // Written last, so an ok status means that the settings and the image path are already filled
    // in.
    write_status(record, true, nullptr);
    return kDravikLauncherPlay;
}

}  // namespace

int launcher_window_dimension(const char* text) {
    if (!text) return 0;
    // strtol reports overflow through errno alone and does not reset it, so an old error would
    // make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || v < 200 || v > 16384) return 0;
    // Trailing blanks are allowed so that a line ending in a carriage return still counts:
    // "1100\r" gives 1100, "1100px" gives 0.
    for (; *end; ++end)
        if (*end != '\t' && *end != '\n' && *end != '\r' && *end != ' ') return 0;
    return int(v);
}

void dravik_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve ? 0 : 1); }

int dravik_launcher_run_window(const char* title, DravikLauncherCSettings* settings,
                               const DravikLauncherCGameInfo* game, void*, const char* initial_rom_path,
                               char* out_rom_path, size_t out_rom_path_size) {
    // Forgets a relaunch path left by an earlier run, before any of the returns below.
    dravik_launcher_keep_relaunch_exe(nullptr);
    if (launcher_file_picker_selftest()) return kDravikLauncherNotOpened;
    if (const char* record = std::getenv("DRAVIK_NETPLAY_LAUNCH"); record && *record)
        return run_handoff(record, settings, game, initial_rom_path, out_rom_path, out_rom_path_size);
    launcher_boot_timing_mark("dui:run_window:enter");

    int width = 0, height = 0;
    const std::string size_file = size_file_path(game);
    if (!size_file.empty()) read_size_file(size_file, &width, &height);
    // One bad dimension discards both, so a stored width is not paired with a default height.
    if (!width || !height) {
        width = kDefaultWidth;
        height = kDefaultHeight;
        // No usable file: the first size is written too.
        s_kept = {size_file, 0, 0};
    } else {
        s_kept = {size_file, width, height};
    }
    static LauncherPlatform platform;
    platform.ui_scale = launcher_ui_scale_factor(settings ? settings->ui_scale : 0);
    if (!launcher_platform_open(&platform, title ? title : "Launcher", width, height))
        return platform.window_gone ? kDravikLauncherClosed : kDravikLauncherNotOpened;

    // The record is large: it lives outside the stack, one run at a time.
    static LauncherModel model;
    launcher_platform_set_icon(&platform, game ? game->window_icon_path : nullptr);
    // When the host owns the settings, they are neither loaded nor saved here.
    const bool sibling_file = settings && game && !game->host_owns_settings;
    if (sibling_file) launcher_settings_load(settings, game);
    launcher_model_init(&model, settings, game, initial_rom_path);
    static DravikLauncherCSettings baseline;
    // Taken after loading and model setup, so that launcher_settings_save gets the values this run
    // began with beside the final ones.
    baseline = model.settings;
    model.snes_platform = game && lps_streq_ci(game->platform_name, "SUPER NINTENDO");
    launcher_binds_load(&model, game ? game->config_ini_path : nullptr, game ? game->keybinds_path : nullptr);
    const bool start_from = launcher_model_start_from_available(&model) != 0;
    if (start_from) {
        char* base = SDL_GetBasePath();
        const char* saves = psx_start_from_saves_dir();
        psx_start_from_load(&model, base ? base : "", saves[0] ? saves : nullptr);
        SDL_free(base);
    }
    launcher_boot_timing_mark("dui:model+binds_ready");

    LauncherTheme theme{};
    launcher_theme_by_name(&theme, game ? game->platform_code : nullptr);
    launcher_backend_set_size_hook(keep_size);
    const int action = launcher_backend_run(&platform, &model, &theme);
    launcher_backend_set_size_hook(nullptr);

    int keep_w = 0, keep_h = 0;
    // Catches a size that had not settled for a second when the run ended. It is asked for before
    // the platform closes.
    launcher_platform_size_to_keep(&platform, &keep_w, &keep_h);
    if (!size_file.empty() && keepable(keep_w, keep_h) && (keep_w != s_kept.saved_w || keep_h != s_kept.saved_h))
        write_size_file(size_file, keep_w, keep_h);
    launcher_boot_timing_mark("dui:size_kept");
    launcher_platform_close(&platform);
    launcher_boot_timing_mark("dui:platform_closed");

    // A relaunch path kept by a rebuild during this run counts only for a run ending in one.
    if (action != 3) dravik_launcher_keep_relaunch_exe(nullptr);
    // Returns before the commit: edits made in the model are not saved, and out_rom_path is left
    // as it was.
    if (model.handoff_request || model.regional_handoff) return kDravikLauncherRegionalHandoff;
    launcher_model_commit(&model, settings);
    if (sibling_file) launcher_settings_save(&model.settings, &baseline, game);
    // The backend's action 1 is play and 3 is relaunch; other values count as closing. The
    // caller's netplay launch is then zeroed so that no match stays pending.
    if (action != 1 && action != 3) {
        if (settings) std::memset(&settings->netplay_launch, 0, sizeof settings->netplay_launch);
        if (start_from) psx_start_from_apply(&model, 1);
        return kDravikLauncherClosed;
    }
    // The last argument is 0 just for a plain play; a relaunch or a play with a pending match
    // passes 1, as closing does above.
    if (start_from) psx_start_from_apply(&model, action == 1 && !(settings && settings->netplay_launch.pending) ? 0 : 1);

    const char* path = launcher_model_effective_rom_path(&model);
    if (out_rom_path && out_rom_path_size)
        std::snprintf(out_rom_path, out_rom_path_size, "%s",
                      path && *path ? path : (initial_rom_path ? initial_rom_path : ""));
    if (action == 3) {
        // An empty relaunch_exe leaves in place a path that was kept while the backend ran.
        if (model.relaunch_exe[0]) dravik_launcher_keep_relaunch_exe(model.relaunch_exe);
        return kDravikLauncherRelaunch;
    }
    return kDravikLauncherPlay;
}
