#include "host/session.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "codegen/overlay_autocapture.h"
#include "codegen/overlay_autocompile.h"
#include "codegen/overlay_capture.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "debug/freeze_watchdog.h"
#include "debug/function_trace.h"
#include "debug/game_start.h"
#include "debug/launch_timing.h"
#include "debug/present_shot.h"
#include "host/audio_input_session.h"
#include "host/bios_setup.h"
#include "host/command_line.h"
#include "host/disc_change.h"
#include "host/disc_roster.h"
#include "host/disc_setup.h"
#include "host/frame.h"
#include "host/frame_loads.h"
#include "host/game_mode.h"
#include "host/host_events.h"
#include "host/input/hotkey_map.h"
#include "host/input_route_events.h"
#include "host/launcher_netplay.h"
#include "host/menu_host.h"
#include "host/menu_host_state.h"
#include "host/menus/disc_tray.h"
#include "host/menus/menus.h"
#include "host/mod_session_state.h"
#include "host/netplay_glue.h"
#include "host/openxr_ready.h"
#include "host/osd/host_osd.h"
#include "host/paths.h"
#include "host/replay/replay_frame.h"
#include "host/replay/replay_host.h"
#include "host/runtime_menu_host.h"
#include "host/savestate_frontend.h"
#include "host/savestate_remount.h"
#include "host/start_refusal.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "host/video/cadence.h"
#include "host/video/gl_window.h"
#include "host/video/hidden_gl.h"
#include "host/video/look.h"
#include "host/video/netplay_gpu_authority.h"
#include "host/video/session_video.h"
#include "host/video/sw_present.h"
#include "host/video/video_settings.h"
#include "host/video/vk_window.h"
#include "host/video/window.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_services.h"
#include "mods/runtime/disc_files.h"
#include "mods/runtime/disc_view.h"
#include "mods/runtime/host_mod_requests.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/netplay_commit.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_match_caps.h"
#include "netplay/netplay_config.h"
#include "netplay/selfcheck.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/input_file.h"
#include "platform/llvmpipe_threads.h"
#include "platform/log.h"
#include "platform/run_files.h"
#include "psx/bios.h"
#include "psx/bios_bundled.h"
#include "psx/cdrom.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/disc_boot_image.h"
#include "psx/disc_path.h"
#include "psx/game_options_ram.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/guest_scheduler.h"
#include "psx/input_route.h"
#include "psx/input_route_observer.h"
#include "psx/interrupts.h"
#include "psx/kernel_bless.h"
#include "psx/machine.h"
#include "psx/memcard.h"
#include "psx/memory.h"
#include "psx/pgxp_session.h"
#include "psx/precise_slicing.h"
#include "psx/ps1_exe.h"
#include "psx/replay.h"
#include "psx/rewind.h"
#include "psx/savestate.h"
#include "psx/source_gpu_runtime.h"
#include "psx/spu.h"
#include "psx/switches.h"
#include "render/frame_timing.h"

namespace fs = std::filesystem;

namespace {

// --launcher: the launcher opens even in a headless run.
bool s_launcher_forced = false;

int s_emu_session = 0;
// How long a quit waits for the compile of the code the run captured, the one under way included.
constexpr uint32_t kQuitCompileMs = 120000;

uint32_t quit_compile_ms() {
    const char* v = std::getenv("PSX_QUIT_COMPILE_MS");
    if (!v || !*v) return kQuitCompileMs;
    char* end = nullptr;
    const unsigned long ms = std::strtoul(v, &end, 10);
    if (*end || ms > kQuitCompileMs * 10) {
        platform::log_error("PSX_QUIT_COMPILE_MS=%s is not a number of milliseconds up to %u; the quit waits %u ms", v,
                            kQuitCompileMs * 10, kQuitCompileMs);
        return kQuitCompileMs;
    }
    return uint32_t(ms);
}
// The session's disc as text; a disc change from the menu replaces it.
std::string s_session_disc_text;
CPUState s_cpu;

// Host switch rule: set, not empty, not beginning with '0'.
bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

const char* rematch_suffix() { return s_emu_session >= 2 ? " (rematch)" : ""; }

// Under the reference timing profile a frame return is taken at an interpreted step: while shards
// run none is, and a save or a probe at returns would never happen. Precise slicing sends the block
// that meets a return to the step-by-step runner, so such a request turns it on.
void slice_for_frame_returns() {
    const PsxSwitches& sw = psx_switches();
    if (g_psx_precise_slice || !source_gpu_runtime_active() || !g_run.overlay_cache) return;
    const char* wanted = !sw.tas.save_state_at.empty() ? "PSX_TAS_SAVE_STATE_AT"
                         : sw.probes.cpu_return == "1" ? "PSX_SOURCE_CPU_RETURN_PROBE"
                         : sw.probes.ram_page == "1"   ? "PSX_SOURCE_RAM_PAGE_PROBE"
                                                       : nullptr;
    if (!wanted) return;
    g_psx_precise_slice = 1;
    platform::log_notice(
        "%s under the reference timing profile with native shards: precise slicing turned on "
        "(as with PSX_PRECISE_SLICE=1), since frame returns are taken only at interpreted steps",
        wanted);
}

void arm_text_image_guard(const fs::path& exe_path, uint32_t load_address, const std::string& disc_text) {
    const uint32_t start = load_address & 0x1FFFFFFFu;
    if (!exe_path.empty()) {
        std::string bytes, error;
        if (platform::read_input_file(exe_path.string(), Kestrivel::PS1ExeParser::kMaxFileBytes, bytes, error) &&
            bytes.size() > 2048) {
            const uint32_t length = uint32_t(bytes.size() - 2048);
            dirty_ram_register_text_image(start, reinterpret_cast<const uint8_t*>(bytes.data()) + 2048, length);
            platform::log_notice("text image guard armed (0x%08X..0x%08X, local EXE)", load_address,
                                 load_address + length);
            return;
        }
    }
    uint32_t size = 0;
    std::string name;
    uint8_t* body = psx_read_disc_boot_image(exe_path.string(), disc_text, &size, &name);
    if (!body) {
        platform::log_notice(
            "WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — no statically "
            "compiled game function will run; the game's own code is interpreted");
        return;
    }
    dirty_ram_register_text_image(start, body, size);
    std::free(body);
    platform::log_notice("text image guard armed (0x%08X..0x%08X, disc %s)", load_address, load_address + size,
                         name.c_str());
}

// Temporary files that a run killed in the middle of a write left beside the files it writes:
// the data folder (settings, cards), the card folders, the save-state folders of both BIOS kinds
// and the working folder (pictures, reports).
void remove_stale_temporaries() {
    std::error_code cwd_error;
    std::vector<fs::path> folders = {run_folders().data, g_run.memcard_dir, fs::current_path(cwd_error)};
    if (!g_run.memcard_dir.empty())
        for (const char* bios : {"openbios", "scph1001"}) folders.push_back(g_run.memcard_dir / bios);
    for (const fs::path& card : g_run.card_path)
        if (!card.empty()) folders.push_back(card.has_parent_path() ? card.parent_path() : fs::path("."));
    std::vector<fs::path> seen;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        const fs::path key = folder.empty() ? folder : fs::weakly_canonical(folder, ec);
        if (folder.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        if (const int n = platform::remove_stale_temp_files(folder.string()))
            platform::log_notice("removed %d temporary file(s) of an interrupted write from %s", n, folder.c_str());
    }
}

void write_exit_trace(CPUState* cpu) {
    const uint32_t sp = cpu->gpr[29];
    const uint64_t seq = g_fntrace_seq;
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "{\"final_pc\":\"0x%08X\",\"final_ra\":\"0x%08X\",\"final_sp\":\"0x%08X\",\"fntrace_seq\":%llu,"
                  "\"tail\":[",
                  cpu->pc, cpu->gpr[31], sp, static_cast<unsigned long long>(seq));
    std::string text = buf;
    const uint64_t tail = std::min<uint64_t>(seq, std::min<uint64_t>(128, kFntraceCapacity));
    for (uint64_t s = seq - tail; s < seq; ++s) {
        const FntraceRecord& r = g_fntrace_ring[s & (kFntraceCapacity - 1)];
        std::snprintf(buf, sizeof buf,
                      "%s{\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                      "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}",
                      s == seq - tail ? "" : ",", static_cast<unsigned long long>(s), r.frame, r.target, r.ra, r.sp,
                      r.a0, r.a1);
        text += buf;
    }
    text += "],\"stack\":[";
    const uint32_t base = (sp - 64) & ~3u;
    for (uint32_t i = 0; i < 40; ++i) {
        const uint32_t addr = base + 4 * i;
        const uint32_t val = cpu->read_word ? cpu->read_word(addr) : 0;
        std::snprintf(buf, sizeof buf, "%s{\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}", i ? "," : "", addr, val);
        text += buf;
    }
    text += "]}\n";
    psx::atomic_write_file(platform::run_file_path("psx_cps_exit_trace.json"), text, nullptr);
}

// 0 go on, else the exit code.
int load_slot_request() {
    const char* v = std::getenv("PSX_LOAD_SLOT");
    if (!v || !*v) return 0;
    char* end = nullptr;
    const long slot = std::strtol(v, &end, 10);
    if (end == v || *end || slot < 0 || slot > 11) {
        platform::log_error("PSX_LOAD_SLOT=%s ignored (expected 0..%d)", v, 11);
        openxr_ready_record_load_request(0, "state_load_request_invalid");
        return 0;
    }
    if (savestate_request_load(int(slot))) {
        platform::log_notice("PSX_LOAD_SLOT=%d staged", int(slot));
        openxr_ready_record_load_request(int(slot), nullptr);
    } else {
        platform::log_error("PSX_LOAD_SLOT=%d could not be staged", int(slot));
        openxr_ready_record_load_request(int(slot), "state_load_request_refused");
    }
    return 0;
}

// Save states of this title: the folder per BIOS under the memory-card folder, the disc scope that
// keeps the states of different discs apart, and the front end that shows their results.
void configure_save_states() {
    const PsxBiosBackend* shipped = psx_bios_bundled();
    const bool openbios = shipped && psx_bios_active == shipped;
    const int discs = cdrom_disc_roster_count();
    int32_t scope = 0;
    std::vector<int32_t> roster;
    if (g_program_discs.empty()) {
        scope = discs > 1 ? int32_t(g_run.selected_disc) : 0;
        for (int32_t d = 1; discs > 1 && d <= discs; ++d) roster.push_back(d);
    } else {
        const size_t pick = g_run.selected_disc >= 1 && size_t(g_run.selected_disc) <= g_program_discs.size()
                                ? size_t(g_run.selected_disc) - 1
                                : 0;
        scope = g_program_discs[pick];
        roster = g_program_discs;
    }
    savestate_set_disc_scope(scope);
    savestate_remount_session_start(scope, s_session_disc_text);
    savestate_set_disc_roster(roster.data(), int(roster.size()));
    savestate_configure(g_run.memcard_dir.string().c_str(), memory_get_bios_checksum(), g_run.entry_pc,
                        openbios ? "openbios" : "scph1001",
                        shipped && shipped->image ? shipped->image->image_wordsum : 0u);
    psx_rewind_set_enabled(g_rewind_enabled && !input_route_session_recording() ? 1 : 0);
    psx_rewind_set_depth(unsigned(g_rewind_depth));
    psx_rewind_set_interval(unsigned(g_rewind_interval));
    psx_rewind_configure(int(memory_get_bios_checksum()), int(g_run.entry_pc));
    g_rewind_enabled = psx_rewind_enabled() != 0;
    char label[32];
    psx_rewind_set_hotkey_label(host_keymap_label(HOTKEY_REWIND, label, sizeof label));
}

// Refuses the start for a window, renderer or surface that could not be made.
int refuse_video(const char* sentence_head, const char* call) {
    const std::string sentence = std::string(sentence_head) + "\n\n" + call + ": " + SDL_GetError();
    return refuse_start("video_init", "Game window could not be opened", sentence.c_str(), s_player_message_seq);
}

// Scripts find the window by "Kestrivel", so a named title only follows it.
std::string game_window_title(const StartOptions& o) {
    if (o.window_title) return o.window_title;
    if (g_run.title_name.empty()) return "Kestrivel";
    return "Kestrivel — " + g_run.title_name;
}

// The window and the picture output for the session; -1 to go on, else the exit code.
int open_host_window(const char* argv0, const StartOptions& o, const char* title) {
    if (o.window_mode >= 0) {
        g_fullscreen = o.window_mode;
        platform::log_notice("window mode = %s (%s)", g_fullscreen ? "fullscreen" : "windowed",
                             "command line, this run only");
    } else {
        platform::log_notice("window mode = %s (%s)",
                             g_fullscreen == 2   ? "exclusive fullscreen"
                             : g_fullscreen == 1 ? "fullscreen"
                                                 : "windowed",
                             "settings");
    }
    // The starting scale is known here (settings, command line and switches read, the display
    // measured); without the launcher before it the driver has not been loaded yet.
    platform::llvmpipe_threads_for_scale(g_video_requested_scale);
    if (g_headless) {
        host_audio_input_headless_session_start(host_audio_input_settings_from_run());
        if (g_headless_opengl) return hidden_gl_session_open();
        platform::log_notice("headless frontend enabled");
        return -1;
    }
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_STEAM", "1");
    const Uint32 subsystems = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
    if (SDL_WasInit(subsystems) != subsystems && SDL_Init(subsystems) != 0) {
        platform::log_raw_stdout("SDL_Init failed: %s\n", SDL_GetError());
        return refuse_video("The video system could not be started, so the game cannot start.", "SDL_Init");
    }
    // The launcher's virtual test pads (LNG_TEST_VPADS) are the game window's too: its menus are
    // walked with them as with a player's pad.
    launcher_input_attach_test_vpads();
    // Players, their devices and power-on pads; the audio device, resampling bridge and pump hooks.
    host_audio_input_session_start(argv0, host_audio_input_settings_from_run());
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (g_video_renderer == 1) {
        configure_core_gl_context_attributes();
        flags |= SDL_WINDOW_OPENGL;
        g_video_hidpi_window =
            g_video_scale_applies && (g_video_requested_scale >= 2 || effective_internal_resolution() == -1);
        if (g_video_hidpi_window) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    }
    if (g_video_renderer == 2 && gr_backend() == 2) flags |= SDL_WINDOW_VULKAN;
    // The software path draws through SDL's OpenGL renderer, which would otherwise make the window
    // again, at its first position, after fullscreen has placed it.
    const bool sdl_gl_window = g_video_renderer != 1 && !(flags & SDL_WINDOW_VULKAN);
    if (sdl_gl_window) flags |= SDL_WINDOW_OPENGL;
    if (g_hidden_window) {
        flags |= SDL_WINDOW_HIDDEN;
        g_fullscreen = 0;
    }
    int width = g_video_win_w, height = 0;
    // Bezel artwork shows beside a 4:3 picture: the window opens 16:9 so that there is room for it.
    const bool bezel_room = !g_bezel_path.empty() && g_video_aspect_num * 3 == g_video_aspect_den * 4;
    clamp_window_aspect(&width, &height, bezel_room ? 16 : g_video_aspect_num, bezel_room ? 9 : g_video_aspect_den);
    s_sdl_window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, flags);
    if (!s_sdl_window && (flags & SDL_WINDOW_VULKAN)) {
        // SDL loads Vulkan for such a window; without a usable driver the game draws in software.
        platform::log_raw_stdout("kestrivel: vulkan: a Vulkan window could not be made: %s\n", SDL_GetError());
        flags &= ~Uint32(SDL_WINDOW_VULKAN);
        gr_set_backend(0);
        platform::log_notice("Vulkan window presentation unavailable \xE2\x80\x94 drawing in software");
        s_sdl_window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, flags);
    }
    if (!s_sdl_window && sdl_gl_window) {
        // Without OpenGL the SDL renderer draws in software on a plain window.
        flags &= ~Uint32(SDL_WINDOW_OPENGL);
        s_sdl_window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, flags);
    }
    if (!s_sdl_window) {
        platform::log_raw_stdout("SDL_CreateWindow failed: %s\n", SDL_GetError());
        return refuse_video("The game window could not be created, so the game cannot start.", "SDL_CreateWindow");
    }
    g_present_window = s_sdl_window;
    platform::keep_gl_drivers_loaded();
    psx_apply_window_icon(s_sdl_window, argv0);
    s_window_fullscreen = PsxWindowFullscreen{};
    if (psx_window_fullscreen_set(s_sdl_window, &s_window_fullscreen, g_fullscreen) != 0)
        platform::log_raw_stdout("Fullscreen setup failed: %s\n", SDL_GetError());
    refresh_host_display_cadence(1, 1);
    if (g_video_renderer == 1 && gr_backend() == 1) {
        if (gl_window_open(s_sdl_window)) {
            platform::keep_gl_drivers_loaded();
            g_video_scale = gr_scale();
            latency_ring_set_backend("opengl");
            latency_ring_set_present_mode(present_effective_swap_interval());
            log_present_cadence();
            return -1;
        }
        platform::log_notice("OpenGL window presentation unavailable \xE2\x80\x94 drawing in software");
    }
    if (g_video_renderer == 2 && gr_backend() == 2) {
        if (vk_window_open(s_sdl_window)) {
            g_video_scale = gr_scale();
            latency_ring_set_backend("vulkan");
            latency_ring_set_present_mode(present_effective_swap_interval());
            log_present_cadence();
            return -1;
        }
        platform::log_notice("Vulkan window presentation unavailable \xE2\x80\x94 drawing in software");
    }
    // A renderer that could not be brought up on the window takes the software path.
    gr_set_backend(0);
    g_video_scale = gr_scale();
    SDL_SetHint("SDL_RENDER_DRIVER", "opengl");
    sdl_renderer = psx_sdl_create_renderer(s_sdl_window, present_effective_swap_interval() != 0 ? 3 : 1);
    if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(s_sdl_window, -1, 0);
    if (!sdl_renderer) {
        platform::log_raw_stdout("SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return refuse_video("The picture output could not be created, so the game cannot start.", "SDL_CreateRenderer");
    }
    platform::keep_gl_drivers_loaded();
    const int s = g_video_scale;
    g_logical_w = g_video_aspect_num * s * 480 / g_video_aspect_den;
    SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, s * 480);
    const int staging = g_video_scale < 4 ? g_video_scale : 4;
    if (!ensure_sdl_pixel_buf_capacity(uint64_t(staging) * uint64_t(staging) * 368640u)) {
        platform::log_raw_stdout("failed to allocate %dx staging buffer\n", staging);
        const std::string sentence = "There was not enough memory for the picture at " + std::to_string(staging) +
                                     "x internal resolution, so the game cannot start. Choose a lower resolution.";
        return refuse_start("video_init", "Game window could not be opened", sentence.c_str(), s_player_message_seq);
    }
    if (ensure_sdl_present_texture(s * 640, s * 576) != 0) {
        platform::log_raw_stdout("SDL_CreateTexture failed: %s\n", SDL_GetError());
        return refuse_video("The picture surface could not be created, so the game cannot start.", "SDL_CreateTexture");
    }
    latency_ring_set_backend("software");
    latency_ring_set_present_mode(present_effective_swap_interval());
    log_present_cadence();
    return -1;
}

void close_host_window() {
    dravik_overlay_teardown();
    hidden_gl_session_close();
    gl_window_close();
    vk_window_close();
    sw_present_shutdown();
    g_present_window = nullptr;
    if (s_sdl_window) SDL_DestroyWindow(s_sdl_window);
    s_sdl_window = nullptr;
}

}  // namespace

int run_launcher_disc_check(const StartOptions& o) {
    g_lnch_expected_serial = g_run.title_id;
    g_lnch_expected_crc = g_run.disc_crc;
    g_lnch_has_crc = g_run.has_disc_crc;
    const fs::path disc = o.disc_path ? normalize_disc_path_for_launch(o.disc_path) : g_run.configured_disc;
    DravikLauncherCDiscVerify v{};
    const int ok = zq_disc_verify(disc.c_str(), &v);
    platform::log_raw_stdout(
        "launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d crc_required=%d config=%s\n",
        g_run.title_id.c_str(), v.serial, v.verdict, v.iso_header, v.regional, g_lnch_has_crc ? 1 : 0,
        g_active_config_path ? g_active_config_path : "");
    return ok && v.verdict == 1 && v.iso_header && !v.regional ? 0 : 1;
}

bool launch_record_named() {
    const char* record = std::getenv("DRAVIK_NETPLAY_LAUNCH");
    return record && *record;
}

bool launcher_reopens_after_match() { return !g_headless || s_launcher_forced; }

bool run_launcher_stage(const StartOptions& o) {
    s_launcher_forced = o.launcher_forced;
    PsxGameModeEnv env{std::getenv("PSX_GAME_MODE"), std::getenv("XDG_CURRENT_DESKTOP"),
                       std::getenv("GAMESCOPE_WAYLAND_DISPLAY"), std::getenv("SteamGamepadUI"), o.game_mode_choice};
    const char* reason = nullptr;
    bool skipped = o.launcher_skipped;
    if (psx_game_mode_detect(&env, &reason) && !g_headless && !g_hidden_window) {
        std::error_code ec;
        const bool disc_ready =
            o.disc_path || (!g_run.configured_disc.empty() && fs::exists(g_run.configured_disc, ec));
        if (disc_ready && !o.launcher_forced) skipped = true;
        if (skipped) g_fullscreen = 1;
        platform::log_notice("game mode (%s): fullscreen, %s", reason,
                             skipped ? "no launcher" : "launcher first (no disc set up yet)");
    }
    if (o.window_mode >= 0) g_fullscreen = o.window_mode;
    // --launcher wins over every way of skipping it, a headless run's included; so does a launch
    // record handed over by another process, which the launcher settles without a window.
    return o.launcher_forced || launch_record_named() || (s_start_interactive && !skipped);
}

void teardown_game_session_keep_lobby() {
    // The heartbeat keeps beating; no frames come while the launcher is open, which is no freeze.
    freeze_heartbeat_set_paused(1);
    psx_netplay_shutdown();
    netplay_overlay_unpin();
    netplay_gpu_authority_reset();
    apply_netplay_local_viewport_aspect(false);
    KestrivelV4::mod_runtime_end_netplay();
    psx_rewind_shutdown();
    memcard_flush_all();
    host_audio_input_session_shutdown();
    gpu_set_vblank_callback(nullptr);
    close_host_window();
    std::free(sdl_pixel_buf);
    sdl_pixel_buf = nullptr;
    sdl_pixel_buf_capacity = 0;
    psx_clear_return_to_lobby();
}

void compile_captured_code_at_quit() {
    // A stop signal is answered at once (within a second, whatever runs): the compile waits for the
    // next run, which starts it in the background.
    const bool stop = psx_crash_trace_stop_signal() != 0;
    const uint32_t limit = quit_compile_ms();
    const uint64_t until = platform::mono_ms() + limit;
    // A compile under way goes on within the quit's limit rather than starting over, so that a unit
    // longer than the limit finishes across the run's play and its quit.
    if (!stop) overlay_autocapture_await_compile_at_quit(limit);
    // The compiler stops first, so no shard arrives while the capture writers finish.
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    const uint64_t now = platform::mono_ms();
    if (!stop && now < until && overlay_autocapture_compile_at_quit(uint32_t(until - now)) == 1)
        platform::log_notice("overlay code captured in this run compiled at quit");
    autocompile_shutdown();
}

void shutdown_runtime() {
    // The peers hear a BYE rather than silence.
    psx_netplay_shutdown();
    netplay_overlay_unpin();
    psx_rewind_shutdown();
    memcard_flush_all();
    compile_captured_code_at_quit();
    host_audio_input_session_shutdown();
    debug_server_shutdown();
}

int run_game_session(int, char** argv, StartOptions& o, const PsxNetplayConfig& net) {
    const char* argv0 = argv[0];
    const bool netplay = net.enabled != 0;
    fs::path disc;
    if (!g_run.configured_disc.empty()) disc = g_run.configured_disc;
    // The disc: the one asked for, the remembered one, or none (the BIOS boots alone).
    if (o.disc_path || g_run.has_config || !disc.empty()) {
        const uint32_t seq = s_player_message_seq;
        disc = resolve_disc_for_runtime(disc, o.disc_path, g_run.title_id);
        if (disc.empty()) {
            if (!s_wrong_disc_sentence.empty())
                return refuse_start("wrong_disc", "Disc verification failed", s_wrong_disc_sentence.c_str(), seq);
            // A disc named on the command line and refused is a failed start, as a title's is.
            if (g_run.has_config || (o.disc_path && *o.disc_path)) {
                platform::log_error("no disc image selected; exiting.");
                return refuse_start("no_disc", "No disc selected",
                                    "No disc image was selected, so the game cannot start.", seq);
            }
        }
    }
    // Mods apply to this disc before anything of the machine exists.
    std::string error;
    bool committed = false;
    {
        KestrivelV4::HostLaunchTimingScope commit(KestrivelV4::kLaunchRuntimeCommit, nullptr, "mod_runtime_commit");
        committed = netplay ? netplay_commit_mods(disc, &error) : KestrivelV4::mod_runtime_commit(disc, &error, true);
        if (committed) commit.set_ok();
    }
    if (!committed) {
        platform::log_error("cannot launch with selected mods: %s", error.c_str());
        const std::string sentence = "The game cannot start with the selected mods.\n\n" + error;
        return refuse_start("mods", "Mods could not be applied", sentence.c_str(), s_player_message_seq);
    }
    debug_server_request(0);
    psx_pgxp_session_reset();
    if (!begin_session_mod_state(netplay)) {
        SDL_Quit();
        return 1;
    }
    frame_loads_apply_mod_acceleration();
    // Command-line choices replace the title's and the settings' for this run.
    const int debug_port = o.debug_port >= 0 ? o.debug_port : g_run.debug_port;
    if (o.renderer >= 0) g_video_renderer = o.renderer;
    if (o.memcard_dir) {
        fs::path dir(o.memcard_dir);
        if (!KestrivelV4::host_path_is_absolute(dir)) dir = run_folders().data / dir;
        g_run.memcard_dir = dir.lexically_normal();
        g_run.card_path[0].clear();
        g_run.card_path[1].clear();
    }
    // The BIOS image the machine will map.
    uint32_t seq = s_player_message_seq;
    const fs::path bios = resolve_bios_for_runtime(o.bios_path, o.bios_chosen);
    if (bios.empty()) {
        platform::log_error("no BIOS selected; exiting.");
        return refuse_start(psx_bios_registry_count > 0 ? "no_bios" : "setup_program", "No PlayStation BIOS selected",
                            "No PlayStation BIOS was selected, so the game cannot start.", seq);
    }
    const std::string disc_text = disc.empty() ? std::string() : session_disc_path(disc);

    // What the last session applied does not carry over.
    video_settings_session_reset();
    s_session_disc_text = disc_text;
    psx_disc_tray_reset_session();
    // A title that ships for one original disc refuses any other before the machine starts.
    if (!KestrivelV4::required_original_disc_matches(disc, &error)) {
        platform::log_error("%s", error.c_str());
        return 1;
    }
    // Every session starts the guest clock and the dispatch depths from zero.
    ++s_emu_session;
    platform::log_raw_stdout("kestrivel runtime: loading BIOS from %s%s\n", bios.c_str(), rematch_suffix());
    psx_cycles_reset_for_boot();
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
    // The image must be usable before memory maps it.
    seq = s_player_message_seq;
    if (!validate_bios_for_launch(bios)) {
        platform::log_error("BIOS activate failed for %s%s", bios.c_str(), rematch_suffix());
        const std::string sentence =
            "The PlayStation BIOS could not be made active, so the game cannot start.\n\n" + bios.string();
        return refuse_start("bios_mismatch", "PlayStation BIOS could not be used", sentence.c_str(), seq);
    }
    // A rematch must boot the same BIOS both peers started with; the line lets a desync be traced to it.
    if (s_emu_session >= 2) {
        const PsxBiosImage& image = psx_bios_image;
        platform::log_raw_stdout(
            "kestrivel: rematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
            image.image_id && *image.image_id ? image.image_id : "?", image.bundled ? 1 : 0,
            static_cast<unsigned>(image.deliver_event_ret), static_cast<unsigned>(image.shell_entry_phys));
        std::fflush(stdout);
    }
    // The machine, its devices in the order the console powers them up.
    if (g_headless_opengl) g_video_renderer = 1;
    int backend = g_video_renderer == 2 ? 2 : g_video_renderer == 1 ? 1 : 0;
    const char* names[] = {"software", "opengl", "vulkan"};
    const char* suffix = "";
    if (g_headless && !g_headless_opengl) {
        if (backend != 0) suffix = " (headless)";
        backend = 0;
    } else if (g_headless_opengl) {
        suffix = " (hidden context)";
    }
    platform::log_notice("renderer backend requested: %s%s", names[backend], suffix);
    // The SPU's float shadow is a setting the SPU reads when it comes up; a plugin may ask for it.
    g_audio_spu_hq = host_look_enhanced_audio();
    spu_shadow_set_enabled(g_audio_spu_hq);
    PsxMachineConfig machine;
    machine.bios_path = bios.c_str();
    machine.renderer_backend = backend;
    machine.disc_path = disc_text.empty() ? nullptr : disc_text.c_str();
    machine.after_gpu_init = session_video_configure;
    psx_machine_bring_up(machine);
    slice_for_frame_returns();
    if (g_audio_spu_hq) platform::log_notice("SPU float-shadow enabled (verified-enhancement)");
    if (!disc_text.empty() && !cdrom_has_disc()) {
        // A sheet that names a missing track was never a whole image: nothing was verified.
        const KestrivelV4::DiscPathResolution r = KestrivelV4::resolve_disc_path(disc);
        const char* why = disc_track_file_missing(disc)
                              ? "The disc image could not be opened: its track file is missing"
                          : r.note.empty() ? "The disc image was found, but the CD-ROM drive could not mount it"
                                           : "The disc image could not be opened";
        std::string message =
            why + std::string(", so the game would boot with an empty drive.\n\nSelected:\n") + disc_text;
        if (r.mount_path != disc) message += "\nMounted as:\n" + r.mount_path.string();
        if (!r.note.empty()) message += "\n\n" + r.note;
        message +=
            "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
        seq = s_player_message_seq;
        launcher_warning("Disc Could Not Be Mounted", message.c_str());
        return refuse_start("disc_not_mounted", "Disc Could Not Be Mounted", message.c_str(), seq);
    }
    std::vector<std::string> list;
    if (!g_disc_metadata_roster.empty()) {
        std::vector<fs::path> normalized;
        for (const fs::path& p : g_disc_metadata_roster) {
            normalized.push_back(normalize_disc_path_for_launch(p));
            list.push_back(normalized.back().string());
        }
        std::vector<const char*> texts;
        for (const std::string& t : list) texts.push_back(t.c_str());
        const int32_t index = KestrivelV4::disc_roster_index(normalized, disc);
        cdrom_disc_roster_set(texts.data(), int(texts.size()), index >= 0 ? index + 1 : g_run.selected_disc);
        if (index >= 0) g_run.selected_disc = index + 1;
    }
    // Mods read the disc the tray holds when the game has more than one.
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    if (g_disc_metadata_roster.size() > 1)
        mod_runtime_set_mounted_disc_resolver([] { return psx_disc_tray_disc_path(psx_disc_tray_mounted_disc()); },
                                              psx_disc_tray_mounted_disc);
    platform::log_notice("runtime disc roster registered=%d selected=%d", cdrom_disc_roster_count(),
                         cdrom_disc_selected());
    // Disc changes from the game menu, the hotkeys and the tools reach the host through this hook.
    disc_change_session_install(&g_run.selected_disc, &s_session_disc_text,
                                (run_folders().data / "settings.toml").string());
    psx_runtime_menu_set_host(&kRuntimeMenuHost);
    psx_runtime_menu_init();
    // Sector routes the title knows to be read in a burst are armed before the first read.
    for (const auto& route : g_run.warm_cd_routes) {
        cdrom_register_warm_route(route.arm_lba, route.lbas.data(), int32_t(route.lbas.size()),
                                  route.instant_max_per_frame);
        platform::log_notice("warm CD route armed at LBA %d (%zu entries, %d sectors/frame)", route.arm_lba,
                             route.lbas.size(), route.instant_max_per_frame);
    }
    // The disc's region decides the video standard the console powers on with.
    bool pal = false;
    std::string boot_serial;
    if (!disc.empty()) {
        const std::string expected = !g_lnch_expected_serial.empty() ? g_lnch_expected_serial : g_run.title_id;
        const KestrivelV4::DiscIdentity id =
            KestrivelV4::identify_disc(disc, expected, g_lnch_expected_crc, g_lnch_has_crc, false, nullptr);
        pal = id.region == "PAL";
        boot_serial = id.boot_serial;
        if (!id.region.empty())
            platform::log_notice("disc region %s (serial %s)", id.region.c_str(), id.boot_serial.c_str());
    }
    // Video standard, the code guard over the title's text and the title's disc speed (applied when the
    // game's own code starts, see debug/game_start.h).
    gpu_set_power_on_video_mode(pal ? 1 : 0);
    if (g_run.has_config) arm_text_image_guard(g_run.exe_path, g_run.load_address, disc_text);
    mod_runtime_enable_disc_patches();
    const std::string& speed = g_run.disc_speed;
    int divisor = speed == "instant" ? 0 : speed == "4x" ? 4 : speed == "2x" ? 2 : 1;
    if (divisor == 1 && !speed.empty() && speed != "1x" && speed != "normal")
        platform::log_notice("[runtime] disc_speed = \"%s\" is not instant, 4x or 2x; the disc runs at normal speed",
                             speed.c_str());
    // A mod's disc speed replaces the title's.
    uint32_t mod_divisor = 0, mod_budget = 0;
    if (psx_mod_disc_speed_request(&mod_divisor, &mod_budget)) divisor = int(mod_divisor);
    cdrom_set_game_speed(divisor);
    if (mod_budget > 0)
        cdrom_set_instant_rate(int(mod_budget));
    else if (g_run.instant_max_per_frame > 0)
        cdrom_set_instant_rate(g_run.instant_max_per_frame);
    if (divisor != 1)
        platform::log_notice("disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)", divisor,
                             cdrom_get_instant_rate());
    // Programs of one set share their memory cards: only one may run from a folder at a time.
    if (!g_program_discs.empty()) {
        std::error_code ec;
        fs::create_directories(g_run.memcard_dir, ec);
        if (psx_program_set_lock_acquire(g_run.memcard_dir.c_str()) == 0) {
            seq = s_player_message_seq;
            launcher_warning("Already running",
                             "Another program of this game is running from this folder. They share the same memory "
                             "cards, so only one can run at a time.\n\nClose the other one, then start this one "
                             "again.");
            return refuse_start("already_running", "Already running", "", seq);
        }
    }
    // Memory cards, the debug server, and (once per process) the exit handlers that save what the
    // player keeps.
    const std::string card1 = g_run.card_path[0].string(), card2 = g_run.card_path[1].string();
    const MemcardSlotConfig cards[2] = {{card1.empty() ? nullptr : card1.c_str(), g_run.card_enabled[0]},
                                        {card2.empty() ? nullptr : card2.c_str(), g_run.card_enabled[1]}};
    remove_stale_temporaries();
    psx_machine_insert_cards(g_run.memcard_dir.c_str(), cards);
    debug_server_set_cpu(&s_cpu);
    psx_netplay_bind_cpu(&s_cpu);
    debug_server_set_data_dir(run_folders().data.c_str());
    debug_server_apply_request(debug_port);
    if (s_emu_session == 1) {
        std::atexit(memcard_flush_all);
        std::atexit(game_options_save_now);
        input_route_session_set_product(boot_serial.c_str(), disc_text.c_str(), bios.string().c_str());
        std::vector<const char*> roster_texts;
        for (const std::string& t : list) roster_texts.push_back(t.c_str());
        if (!input_route_session_set_disc_roster(roster_texts.data(), uint32_t(roster_texts.size())) &&
            psx_switches().input_route.file_set) {
            platform::log_error("input route disc roster rejected: more than 8 discs or an unusable path");
            return 2;
        }
        input_route_session_set_event_executor(input_route_apply_event);
        input_route_observer_set_watched_writes_exporter(debug_server_dump_watched_writes);
        input_route_observer_set_event_ring_exporter(event_ring_dump_stream);
        if (debug_server_route_verification_requested() && !psx_switches().input_route.file_set)
            platform::log_notice(
                "the update-poll audit and the instruction histogram work on a route file: without "
                "PSX_INPUT_ROUTE_FILE their settings are ignored");
        if (const PsxSwitches::InputRoute& route = psx_switches().input_route; route.file_set) {
            // Verification runs (an update-poll audit or an instruction histogram around the route)
            // hand the file to the debug server, which plays it and runs the audits.
            const bool verification = debug_server_route_verification_requested();
            if (route.file.empty() || netplay ||
                !(verification ? debug_server_preload_input_route(route.file.c_str())
                               : input_route_session_admit(route.file.c_str()))) {
                platform::log_error("prestart input route rejected");
                return 2;
            }
        }
        if (const char* record = std::getenv("PSX_INPUT_ROUTE_RECORD")) {
            input_route_session_record_begin(record);
            return 2;
        }
        freeze_heartbeat_start("psx-runtime");
    }

    // The title's entry address marks the moment its own code starts (see debug/game_start.h); a
    // disc without one names its boot executable, whose entry does the same.
    uint32_t game_entry = g_run.entry_pc;
    if (!game_entry && !disc.empty()) {
        game_entry = psx_read_disc_boot_entry(disc_text);
        if (game_entry) platform::log_notice("game start at the disc's boot executable entry 0x%08X", game_entry);
    }
    if (game_entry) fntrace_set_game_range(game_entry);
    // The host frame starts over; the window, the picture output and the VBlank callback.
    host_frame_session_reset();
    ++g_openxr_ready_execution_generation;
    debug_set_osd_image_source(host_osd_image);
    host_osd_set_menu_source(psx_host_menu_overlay_image, psx_host_menu_needs_present);
    memcard_set_notice([](const char* text) { host_osd_push(text, 4000); });
    if (const int rc = open_host_window(argv0, o, game_window_title(o).c_str()); rc != -1) return rc;
    gpu_set_vblank_callback(sdl_vblank_present);
    psx_crash_trace_poll_stop_signals();
    if (netplay) {
        PsxNetplayConfig match = net;
        if (const int rc = host_netplay_start(match, disc); rc != -1) return rc;
    }

    // The CPU starts from a zeroed record wired to the bus.
    CPUState* cpu = &s_cpu;
    std::memset(static_cast<void*>(cpu), 0, sizeof *cpu);
    psx_cpu_state_init(cpu);
    // Which kernel calls and which part of the boot the host serves, from the settings, the switches
    // and what the BIOS image allows.
    // A guest of a lobby match boots as the host does: consoles that start differently never agree.
    NetplayBootModes boot{g_run.bios_hle ? 1 : 0, g_run.keep_intro ? 1 : 0, g_run.fast_boot ? 1 : 0};
    if (netplay && psx_netplay_local_slot() != 0) {
        const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
        if (caps && caps->valid) {
            const NetplayBootModes host{caps->bios_hle, boot.keep_intro, caps->fast_boot};
            if (netplay_boot_mode_settle(&host, &boot)) {
                const char* sentence = "Netplay: this match uses the game's own BIOS setting.";
                platform::log_notice("%s", sentence);
                host_osd_push(sentence, 8000);
            }
        }
    }
    PsxBiosHlePlanIn in{};
    in.hle_requested = std::getenv("PSX_BIOS_HLE") ? env_flag("PSX_BIOS_HLE") : boot.hle != 0;
    in.keep_intro = std::getenv("PSX_BIOS_HLE_KEEP_INTRO") ? env_flag("PSX_BIOS_HLE_KEEP_INTRO") : boot.keep_intro != 0;
    in.fast_boot_requested = boot.fast_boot != 0;
    in.deliver_anchor = psx_bios_image.deliver_event_ret != 0;
    in.shell_anchor = psx_bios_image.shell_entry_phys != 0;
    in.title_allows_skip = g_run.entry_pc != 0;
    PsxBiosHlePlanOut plan{};
    psx_bios_hle_plan(&plan, &in);
    const char* image_id = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
    if (plan.hle_unavailable)
        platform::log_notice(
            "bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE", image_id);
    if (plan.boot_skip_unavailable)
        platform::log_notice("BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro",
                             image_id);
    psx_bios_hle_configure(int(plan.hle_on), int(plan.boot_skip_on));
    if (psx_switches().input_route.file_set &&
        !input_route_session_verify_identity(int(plan.hle_on), int(plan.boot_skip_on)))
        return 2;
    platform::log_notice("bios_backend=%s  bios_boot=%s  image=%s", psx_bios_hle_backend_name(),
                         psx_bios_hle_boot_name(), image_id);
    // A kernel-routine table larger than the runtime holds is a faulty build, not a player's problem.
    uint32_t rows = 0, capacity = 0;
    if (!psx_kernel_bless_table_fits(&rows, &capacity)) {
        platform::log_error(
            "FATAL: kernel-bless table of %s has %u rows; the runtime holds %u "
            "(PSX_KBLESS_MAX_ENTRIES, QVRB-306)",
            image_id, rows, capacity);
        const std::string sentence = "This build is faulty and cannot start: its table of BIOS routines has " +
                                     std::to_string(rows) + " rows and the program holds " + std::to_string(capacity) +
                                     ". Report it to the people who made the build.";
        return refuse_start("build_defect", "This build cannot start", sentence.c_str(), s_player_message_seq);
    }
    // The console's reset vector, with the boot exception vectors selected.
    cpu->pc = 0xBFC00000u;
    cpu->cop0[COP0_SR] = 0x00400000u;
    load_host_keymap();
    // The in-game menu attaches to the OpenGL window once the renderer is up.
    g_overlay_settings_path = run_folders().data / "settings.toml";
    g_mh.session_disc = disc_text;
    dravik_overlay_setup(argv0, disc_text.c_str());
    // Save states exist only for a title with an entry address; without one their refusals are still
    // shown on screen.
    savestate_frontend_install();
    if (g_run.entry_pc) {
        configure_save_states();
        load_slot_request();
    } else if (g_rewind_enabled) {
        platform::log_notice("rewind needs the game's configuration (its entry address); it stays off for this disc");
    }
    // Replays follow the game session: identity, digest prefetch and the frame driver start over.
    replay_frame_session_reset();
    replay_host_session_start(cpu, boot_serial.c_str(), disc_text.c_str(), bios.string().c_str(),
                              run_folders().data.string().c_str());
    // From here on the start counts as successful.
    // A netplay guest plays in a sandbox folder; a host taking the guest's card binds port 2 to it.
    psx_netplay_bind_guest_saves();
    memory_set_sr_ptr(&cpu->cop0[COP0_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[COP0_CAUSE]);
    psx_start_refusal_reset();
    platform::log_raw_stdout("kestrivel runtime: executing from PC=0x%08X\n", cpu->pc);
    platform::log_notice("thread scheduler = %s (PSX_HLE_SCHEDULER)",
                         psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    // The bundled backend's host boot reads the boot executable from the image file itself.
    if (psx_bios_active == psx_bios_bundled()) psx_bundled_set_boot_disc(disc_text.c_str());
    host_netplay_enter();
    psx_selfcheck_init(cpu, memory_get_bios_checksum(), g_run.entry_pc);
    // A match that ended while it waited for admission never runs the guest.
    const int ended = psx_return_to_lobby_requested() ? 4 : psx_scheduler_run(cpu);
    // The in-game menu's return to the launcher, or a lobby match that ended: the session goes, the
    // process, its debug server and the lobby connection stay.
    if (ended == 4 && psx_return_to_lobby_requested()) {
        replay_session_shutdown();
        replay_digest_thread_join();
        teardown_game_session_keep_lobby();
        launcher_netplay_back_from_session();
        return kSessionBackToLauncher;
    }
    // A disc whose executable the bundled BIOS refused never ran: a failed start.
    const bool boot_failed = psx_bios_active == psx_bios_bundled() && psx_bundled_boot_failed();
    if (boot_failed) platform::log_raw("kestrivel runtime: BIOS boot stopped: %s\n", psx_bundled_boot_error());
    const bool disc_refused = boot_failed && !disc_text.empty();
    write_exit_trace(cpu);
    // Keeps the machine as it ended, for the debug server to inspect.
    if (env_flag("PSX_EXIT_HALT"))
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    if (!disc_refused) {
        // A run no one else ended was ended by the game's own program returning.
        if (std::strcmp(psx_crash_trace_exit_origin(), "unknown") == 0)
            psx_crash_trace_set_exit_origin("guest_returned");
        platform::log_raw_stdout("kestrivel runtime: execution completed, PC=0x%08X\n", cpu->pc);
        platform::log_raw_stdout(
            "kestrivel runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
            "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
            static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
            static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason,
            g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want);
    }
    shutdown_runtime();
    close_host_window();
    SDL_Quit();
    return disc_refused ? 1 : 0;
}
