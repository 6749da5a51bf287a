// The launcher window on a synthetic game, with fakes chosen by the environment; every call into a
// fake is logged as one JSON line on stdout, and the run ends with "launcher result N".
//   launcher_harness DISC
//   LNG_HARNESS_MODS: none (default), sync_ok, sync_fail, progress, progress_throw
//   LNG_HARNESS_NETPLAY: none (default), table; with LNG_HARNESS_IN_LOBBY (0/1),
//     LNG_HARNESS_AUTOMATCH_STATE, LNG_HARNESS_QUEUED_SECS, LNG_HARNESS_POOL
//   LNG_HARNESS_ASSIST=1, LNG_HARNESS_CREDITS=text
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

#include "launcher/launcher_game_info.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_netplay_table.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_window.h"
#include "launcher/ui/mod_commit_entries.h"
#include "launcher/ui/window_close_watch.h"

namespace {

std::mutex g_log_lock;

void log_line(const std::string& json) {
    std::lock_guard<std::mutex> lock(g_log_lock);
    std::printf("%s\n", json.c_str());
    std::fflush(stdout);
}

std::string env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

std::string mods_mode;

int fake_commit(void*, const char* path) {
    log_line(std::string("{\"call\":\"commit\",\"path\":\"") + path + "\"}");
    return mods_mode == "sync_ok" ? 1 : 0;
}

const char* fake_error(void*) {
    log_line("{\"call\":\"error\"}");
    return "";
}

int fake_prepare(void*, const char*, const char*, int launch_after) {
    log_line("{\"call\":\"prepare\",\"launch_after\":" + std::to_string(launch_after) + "}");
    return 0;
}

uint64_t fake_revision(void*) { return 1; }

// Reports 1.5, -0.2 and NaN in turn every 50 ms for at most 20 s, and stops when a report
// answers 0.
int fake_commit_progress(void*, const char* path, LauncherModReportFn report, void* job) {
    log_line(std::string("{\"call\":\"commit_progress\",\"path\":\"") + path + "\"}");
    if (mods_mode == "progress_throw") throw 1;
    const float values[3] = {1.5f, -0.2f, std::numeric_limits<float>::quiet_NaN()};
    for (int i = 0; i < 400; ++i) {
        const int r = report(job, values[i % 3], "Checking content");
        char line[96];
        std::snprintf(line, sizeof line, "{\"call\":\"report\",\"index\":%d,\"returned\":%d}", i, r);
        log_line(line);
        if (r == 0) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 1;
}

int np_in_lobby(void*) { return env_int("LNG_HARNESS_IN_LOBBY", 0); }
int np_automatch_available(void*) { return 1; }
int np_automatch_state(void*) { return env_int("LNG_HARNESS_AUTOMATCH_STATE", 0); }
int np_automatch_queued_secs(void*) { return env_int("LNG_HARNESS_QUEUED_SECS", 0); }
int np_automatch_pool(void*) { return env_int("LNG_HARNESS_POOL", 0); }
const char* np_default_url(void*) { return "lobby.example:7777"; }

}  // namespace

int main(int argc, char** argv) {
    const char* disc = argc > 1 ? argv[1] : "";
    launcher_x11_error_guard_install();  // as the program does before SDL starts
    mods_mode = env("LNG_HARNESS_MODS", "none");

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

    static DravikLauncherCNetplayCallbacks netplay{};
    netplay.in_lobby = &np_in_lobby;
    netplay.automatch_available = &np_automatch_available;
    netplay.automatch_state = &np_automatch_state;
    netplay.automatch_queued_secs = &np_automatch_queued_secs;
    netplay.automatch_pool = &np_automatch_pool;
    netplay.default_url = &np_default_url;

    static DravikLauncherCGameInfo game{};
    game.title = "Harness";
    game.platform_name = "PLAYSTATION";
    game.media_noun = "disc";
    game.max_players = 2;
    game.mod_provider = mods_mode == "none" ? nullptr : &provider;
    game.netplay = env("LNG_HARNESS_NETPLAY") == "table" ? &netplay : nullptr;
    game.netplay_available = game.netplay ? 1 : 0;
    game.offer_assist_tools = env_int("LNG_HARNESS_ASSIST", 0);
    static std::string credits = env("LNG_HARNESS_CREDITS");
    game.credits_text = credits.empty() ? nullptr : credits.c_str();

    static DravikLauncherCSettings settings{};
    char out[1024] = "";
    const int result = dravik_launcher_run_window("Harness", &settings, &game, nullptr, disc, out, sizeof out);
    std::printf("launcher result %d\n", result);
    return 0;
}
