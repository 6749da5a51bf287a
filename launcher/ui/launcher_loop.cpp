// The launcher window's frame loop on Dear ImGui: set-up, events, one frame per wait, the mod
// commit job's start and completion, and teardown.
#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "host/imgui_gl/imgui_gl.h"
#include "host/menu_ui/launcher_theme.h"
#include "launcher/dravik_moderation.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_script.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/card_manager.h"
#include "launcher/ui/card_picker.h"
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_assets.h"
#include "launcher/ui/launcher_capture.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_binding_capture.h"
#include "launcher/ui/mod_commit_job.h"
#include "launcher/ui/nav_assist.h"
#include "launcher/ui/window_close_watch.h"

// Runs the launcher window and turns what the player did into the action code it returns. Each
// pass settles quitting and finished jobs first, then takes events, polls pads, draws exactly one
// of the commit modal, the set-up modal or the normal pages, and starts a pending job only after
// rendering. One LoopState lives for the whole run, and its preparation object is also reachable
// through s_launch_commit. While a commit job is active, a request to close is remembered and
// obeyed only after complete_job has joined the worker. Pointer, focus and pad-navigation flags
// are file-level state, so a run resets them before its loop.
LauncherPad g_pads[8];
int g_pad_count = 0;
// One bit per controller button, cleared before each frame's events and set by dispatch. Presses
// that a capture consumes, or that arrive during a commit job, are not recorded here.
uint32_t g_pad_pressed_this_frame = 0;

namespace {

// The pointer as the last motion event placed it (1.86's back end reads the pointer state
// instead, which a hidden window or a pushed event never moves).
bool s_mouse_known = false;
// Keys or a pad lead until the mouse clicks, scrolls or travels: while they do, the focused control
// stays drawn (1.86 hides it after a dialog closes, a capture ends or Back is pressed). They lead
// at start, so that the first control is drawn focused before any arrow is pressed.
bool s_keys_lead = true;
float s_mouse_x = 0.f, s_mouse_y = 0.f;
// Set by the first pad button press that gets past the captures in dispatch, and then kept until
// the next run begins.
bool s_pad_nav_armed = false;
bool s_pad_nav_was_on = false;
// The buttons counted as already held, carried from frame to frame so that a held button is not
// taken as a new press.
uint32_t s_pad_nav_mask = 0;
// Asked once a frame at most; a true result is treated like a request to close the window.
bool (*s_frame_hook)() = nullptr;
void (*s_size_hook)(int, int) = nullptr;

// The gamepads: polled into g_pads each frame, the first one's buttons drive navigation.
void launcher_ui_poll_pads(LauncherModel* m) {
    LauncherPadInfo info[8];
    const int n = launcher_input_poll(info, 8, 0);
    launcher_input_pads_from_info(info, n, g_pads);
    g_pad_count = n;
    launcher_binds_sync_psx_pad_sources(m, g_pads, n);
    launcher_binds_hydrate_snes_pad_names(m, g_pads, n);
    // A d-pad direction held during a pad capture of rows 0..3 binds even when no pad event
    // reached the capture.
    if (!m->capture_active || !m->capture_pad) return;
    // config_player counts from 0 while the binding call below takes it from 1. An index outside
    // 0..7 gives id 0, which is handled as no pad.
    const int player = m->config_player;
    const uint32_t id = player >= 0 && player < 8 ? uint32_t(m->pad_device[player]) : 0u;
    // A button still down when the capture was armed must not bind at once, so nothing is accepted
    // until the pad has been seen at rest. With no pad the wait simply goes on.
    if (m->capture_await_release) {
        if (id == 0) return;
        if (launcher_input_gamepad_at_rest(id)) m->capture_await_release = false;
        if (!m->capture_active || !m->capture_pad || m->capture_await_release) return;
    }
    // The button number each row accepts, indexed by capture_index: row 2 takes button 13, so only
    // bit 0x2000 of the mask counts and any other held direction is ignored.
    static const int kExpect[4] = {11, 12, 13, 14};
    const int target = m->capture_index;
    if (target < 0 || target > 3 || !m->profile || std::strcmp(m->profile->id, "psx") != 0 || id == 0) return;
    const int b = kExpect[target];
    if (!(launcher_input_gamepad_button_mask(id) & (1u << b))) return;
    launcher_binds_set_pad_button(m, player + 1, target, 1, b, 0);
    // A run through all the rows moves on to its next row; a single capture ends here. Without
    // either call the same held button would bind again on the next frame.
    if (m->map_all_active)
        launcher_model_map_all_advance(m);
    else
        launcher_model_cancel_capture(m);
}

// Reads the live button mask of the first pad from the last poll, or 0 without a pad, so
// launcher_ui_poll_pads must run earlier in the frame for the id to be current.
uint32_t launcher_ui_pad_buttons() {
    return g_pad_count > 0 ? launcher_input_gamepad_button_mask(uint32_t(g_pads[0].joystick_id)) : 0u;
}

void launcher_ui_feed_pad_nav(uint32_t* held_mask) {
    dui_feed_nav_inputs(launcher_ui_pad_buttons(), nullptr, held_mask);
}

// Any of these captures wants raw pad input, so gamepad_navigation switches itself off while one
// is armed; otherwise the button being bound would also move the focus.
bool capture_armed(const LauncherModel* m) {
    return m->capture_active || m->hotkey_capture || m->camera_capture || m->assist_capture || m->map_all_active;
}

// Unset, empty and exactly "0" mean off; any other text, even "00", means on. The environment is
// read again for each key event.
bool actions_trace() {
    const char* v = std::getenv("QVRB482_SETTINGS_ACTIONS_TRACE");
    return v && *v && std::strcmp(v, "0") != 0;
}

struct LoopState {
    LauncherPlatform* platform;
    LauncherModel* model;
    LauncherModPreparation prep;
    // Remembers a close request that came while a job was active. Nothing clears it, so once set
    // the run ends as soon as that job completes.
    bool close_when_done = false;
};

// Routes one event in a fixed order: scaling, closing, captures, focus and pointer tracking, then
// Dear ImGui. Each early return keeps the event from the later stages. The event is changed in
// place, so it must be passed through here only once.
void dispatch(LoopState& st, SDL_Event& e) {
    LauncherPlatform* p = st.platform;
    // Window coordinates become logical ones: at a scale of 1.5, x 300 becomes 200. A scale that
    // is zero or negative counts as 1, which avoids dividing by it.
    const float r = p->input_scale > 0.f ? p->input_scale : 1.f;
    if (r != 1.f) {
        switch (e.type) {
            case SDL_MOUSEMOTION:
                e.motion.x = int(float(e.motion.x) / r);
                e.motion.y = int(float(e.motion.y) / r);
                e.motion.xrel = int(float(e.motion.xrel) / r);
                e.motion.yrel = int(float(e.motion.yrel) / r);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                e.button.x = int(float(e.button.x) / r);
                e.button.y = int(float(e.button.y) / r);
                break;
            default: break;
        }
    }
    const bool job = st.prep.job.active;
    // Both a general quit and the close button of this very window count; a close event for
    // another window does not.
    const bool close = e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
                                              e.window.windowID == SDL_GetWindowID(p->window));
    if (close) {
        // The worker still uses the preparation object in this run's LoopState, so quitting now is
        // not possible. The wish is stored and complete_job acts on it.
        if (job) {
            st.close_when_done = true;
            ImGui_ImplSDL2_ProcessEvent(&e);
            return;
        }
        // The card manager may hold the quit back; the loop then learns from exit_ready when it
        // may go on.
        if (card_manager_ui::request_quit()) p->quit_request = 1;
    } else if (job) {
        // During a job Dear ImGui alone gets the input, enough for the modal's Cancel button,
        // while captures and pad arming see nothing.
        ImGui_ImplSDL2_ProcessEvent(&e);
        return;
    }
    // Captures come before everything else so that a key or button being bound does not also work
    // a control or change who leads the focus.
    if (mod_binding_capture_event(e)) return;
    if (try_capture(st.model, e)) return;
    if (e.type == SDL_MOUSEMOTION) {
        s_mouse_known = true;
        s_mouse_x = float(e.motion.x);
        s_mouse_y = float(e.motion.y);
    } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_LEAVE) {
        // After the pointer leaves the window the stored position is stale, so the loop stops
        // forcing it on Dear ImGui until the next motion.
        s_mouse_known = false;
    }
    if (e.type == SDL_KEYDOWN || e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_JOYBUTTONDOWN) s_keys_lead = true;
    // Small jitter does not take the lead from the keys: the two distances must add up to more
    // than 3. They are the scaled ones, so at a scale of 2 a horizontal move of 7 counts as 3 and
    // is not enough.
    if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEWHEEL ||
        (e.type == SDL_MOUSEMOTION && std::abs(e.motion.xrel) + std::abs(e.motion.yrel) > 3))
        s_keys_lead = false;
    if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_JOYBUTTONDOWN) s_pad_nav_armed = true;
    // The bound keeps the shift inside the 32-bit mask; shifting by 32 or more would be undefined.
    if (e.type == SDL_CONTROLLERBUTTONDOWN && e.cbutton.button < 32) g_pad_pressed_this_frame |= 1u << e.cbutton.button;
    ImGui_ImplSDL2_ProcessEvent(&e);
    if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && actions_trace()) {
        const unsigned own = p->window ? SDL_GetWindowID(p->window) : 0;
        std::fprintf(stderr,
                     "[qvrb482-trace] receive type=%u key=%d scancode=%d window=%u owned_window=%u window_match=%d "
                     "backend_called=%d\n",
                     unsigned(e.type), int(e.key.keysym.sym), int(e.key.keysym.scancode), unsigned(e.key.windowID), own,
                     e.key.windowID == own ? 1 : 0, 1);
    }
}

// Dear ImGui 1.86 sees keys as held or not once per frame: a key pressed and released between two
// frames (a quick tap, a loaded machine) would never be seen pressed. Such a release, and every
// event after it, waits for the next frame, in order.
std::vector<SDL_Event> s_held_events;

// Hands over this frame's events up to the first release whose press is in the same batch. For A
// down, A up, B down, this frame gets A down and the next one A up and B down, since that release
// no longer has its press beside it. The first event of a batch therefore always goes through, and
// the queue cannot stall.
void take_frame_events(LoopState& st) {
    std::vector<SDL_Event> batch;
    batch.swap(s_held_events);
    SDL_Event e;
    // Waits up to 16 ms only when nothing was held over, so an idle launcher sleeps while a
    // postponed release is delivered without delay.
    if (batch.empty() && SDL_WaitEventTimeout(&e, 16)) batch.push_back(e);
    while (SDL_PollEvent(&e)) batch.push_back(e);
    std::vector<SDL_Scancode> down;
    for (size_t i = 0; i < batch.size(); ++i) {
        const SDL_Event& ev = batch[i];
        if (ev.type == SDL_KEYUP && std::find(down.begin(), down.end(), ev.key.keysym.scancode) != down.end()) {
            // These events are stored before dispatch has touched them, so their coordinates are
            // scaled just once, on the next frame.
            s_held_events.assign(batch.begin() + long(i), batch.end());
            return;
        }
        if (ev.type == SDL_KEYDOWN) down.push_back(ev.key.keysym.scancode);
        dispatch(st, batch[i]);
    }
}

// The "Preparing your game..." modal drawn instead of the frame while a commit job runs.
void draw_commit_modal(LoopState& st, const LauncherTheme& t) {
    LauncherModCommitJob& job = st.prep.job;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    draw_crt_background(vp->Pos, vp->Size);
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // A height of 0 lets the window fit its content, which varies with the progress text and the
    // Cancel button.
    ImGui::SetNextWindowSize(ImVec2(420.f, 0.f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, th_vec(t.window_bg));
    ImGui::Begin("Preparing game##launch_commit", nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(launcher_i18n_text("Preparing your game..."));
    float progress = -1.f;
    char text[1024];
    job.read_progress(&progress, text, sizeof text);
    dui_progress_bar(progress, ImVec2(-1.f, 12.f), ImGui::GetTime());
    item_trace("commit_progress", true);
    ImGui::PushTextWrapPos(0.f);
    if (text[0]) ImGui::TextUnformatted(text);
    ImGui::TextUnformatted(launcher_i18n_text(st.close_when_done
                                                  ? "Closing when preparation finishes."
                                                  : "Checking and preparing your selected content. Please wait."));
    ImGui::PopTextWrapPos();
    // Cancel is offered only while the job has commit_progress set, and disappears after one
    // click. The worker is not stopped here; only the flag is raised.
    if (job.commit_progress && !job.cancel) {
        if (ImGui::Button(launcher_i18n_text("Cancel"))) job.cancel = true;
        item_trace("commit_cancel", true);
    }
    if (job.cancel) ImGui::TextUnformatted(launcher_i18n_text("Canceling preparation..."));
    ImGui::End();
    ImGui::PopStyleColor();
}

void report_failure(LoopState& st) {
    LauncherModel* m = st.model;
    // The preparation's own message wins, and the job's error text is used when that message is
    // empty. View 4 is then opened to show the notice.
    copy_cut(m->mods_notice, sizeof m->mods_notice, st.prep.message[0] ? st.prep.message : st.prep.job.error_text);
    launcher_model_launch_finish(m, 0);
    launcher_model_set_view(m, 4);
}

// Step 2 of the loop head; true when the loop is to end.
bool complete_job(LoopState& st, bool closing) {
    // Does nothing until the worker reports done. It then joins the thread, ends the active state,
    // and decides in this order: closing, canceled, failed, succeeded.
    LauncherModCommitJob& job = st.prep.job;
    if (!job.done) return false;
    // The join comes before the results are read. A job whose start threw has no thread to join,
    // hence the test.
    if (job.thread.joinable()) job.thread.join();
    job.active = false;
    // Closing outranks the result: even a successful job that was to launch the game ends in a
    // quit.
    if (closing) {
        st.platform->quit_request = 1;
        return true;
    }
    // Tested before ok, so a job that finished successfully after Cancel was pressed is still
    // reported as canceled and does not launch.
    if (job.cancel) {
        std::snprintf(st.prep.message, sizeof st.prep.message, "Preparation canceled.");
        report_failure(st);
    } else if (!job.ok) {
        report_failure(st);
    } else {
        st.model->mods_notice[0] = 0;
        // Outcome 1 ends the loop at once; a preparation made in the background only clears the
        // notice and lets the player go on.
        if (st.prep.launch_after) {
            st.model->outcome = 1;
            return true;
        }
    }
    return st.platform->quit_request || st.model->outcome != 0;
}

// Step 13: prepares mods in the background while the player browses.
void automatic_preparation(LoopState& st) {
    LauncherModel* m = st.model;
    if (st.prep.job.active || m->outcome != 0 || st.platform->quit_request || !(m->rom_loaded && m->rom_path[0]) ||
        m->job_running)
        return;
    if (m->view == 3 || m->view == 7 || m->view == 8 || m->view == 9) return;
    // Holds off while the player is dragging, typing or has a popup open, because a started job
    // replaces the page with the modal.
    if (ImGui::IsAnyItemActive() || dui_any_popup_open()) return;
    const DravikLauncherCModProvider* p = m->mod_provider;
    const LauncherModEntries e = launcher_mod_entries(p);
    const char* path = launcher_model_effective_rom_path(m);
    if (m->in_game || !p || !e.async.preparation_support || !e.commit || !e.async.prepare || !e.async.revision ||
        !path || !*path)
        return;
    LauncherModPreparation& prep = st.prep;
    // After a failure the same provider and path are not tried again, or the error would send the
    // player back to view 4 every frame. Choosing another ROM changes the key and allows a new
    // attempt.
    if (prep.failed && prep.observed && prep.observed_provider == p && prep.observed_key == path) return;
    uint64_t rev = 0;
    bool fail = false;
    // An unreadable revision is recorded as 0 and marked failed, so that the test above stops the
    // next frame from repeating it.
    if (!prep.read_revision(p, &rev)) {
        prep.observe(p, path, 0);
        prep.failed = true;
        fail = true;
    } else {
        // Nothing has changed since the last look: same provider, path and revision, so there is
        // nothing to prepare.
        if (prep.observed && prep.observed_provider == p && prep.observed_key == path && prep.observed_revision == rev)
            return;
        if (!prep.observe(p, path, rev)) {
            fail = true;
        } else {
            const int r = prep.request(p, path, false);
            // A result of 2 leaves the present notice alone, 1 clears it, and anything else falls
            // through to the failure report.
            if (r == 2) return;
            if (r == 1) {
                m->mods_notice[0] = 0;
                return;
            }
            fail = true;
        }
    }
    if (fail) {
        copy_cut(m->mods_notice, sizeof m->mods_notice, prep.message[0] ? prep.message : prep.job.error_text);
        launcher_model_set_view(m, 4);
    }
}

// Starts a job requested earlier in this frame, either by the pages or by automatic_preparation.
// It runs after rendering, so the frame is already complete when the worker begins.
void start_job(LoopState& st) {
    LauncherModCommitJob& job = st.prep.job;
    if (!job.start_pending) return;
    // A quit asked for in the same frame becomes a deferred close, since from here on the loop has
    // to wait for the worker.
    if (st.platform->quit_request) st.close_when_done = true;
    // Cleared before the attempt, so that a start which throws is not tried again on every frame.
    job.start_pending = false;
    try {
        job.start();
    } catch (const std::exception& e) {
        std::snprintf(job.error_text, sizeof job.error_text, "%s",
                      e.what() && *e.what() ? e.what() : "The mod operation failed.");
        // Marks the job finished although no worker reported it, which lets complete_job handle a
        // failed start on the next pass like any other end.
        job.done = true;
    }
}

// Gamepad navigation: off until a pad button was pressed and while a job runs; buttons held when
// it turns on act only after release.
void gamepad_navigation(LoopState& st) {
    ImGuiIO& io = ImGui::GetIO();
    const bool on = s_pad_nav_armed && !st.prep.job.active && !capture_armed(st.model);
    if (!on) {
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        s_pad_nav_was_on = false;
        return;
    }
    // Taken only on the change from off to on: whatever is down at that moment, such as the button
    // that just ended a capture, must be released before it can navigate.
    if (!s_pad_nav_was_on) s_pad_nav_mask = launcher_ui_pad_buttons();
    s_pad_nav_was_on = true;
}

}  // namespace

const char* launcher_backend_name() { return "Dear ImGui"; }

void launcher_backend_set_frame_hook(bool (*hook)()) { s_frame_hook = hook; }

void launcher_backend_set_size_hook(void (*hook)(int, int)) { s_size_hook = hook; }

// Runs until an action is chosen and returns it, also storing it in model->outcome. Missing
// arguments or a missing window give 2, the same value as quitting outside a game.
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
    if (!platform || !model || !platform->window) return 2;
    LoopState st{platform, model, {}, false};
    // Points into this function's stack frame, so it has to be cleared before returning.
    s_launch_commit = &st.prep;
    launcher_boot_timing_mark("dui:backend_run:begin");

    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = imgui_gl_create_context();
    ImGui::SetCurrentContext(ctx);
    mod_binding_capture_reset();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keeps Dear ImGui from reading or writing its window layout file.
    io.IniFilename = nullptr;
    s_pad_nav_armed = false;
    s_pad_nav_was_on = false;
    s_mouse_known = false;
    s_keys_lead = true;
    g_pad_count = 0;
    const char* nav_always = std::getenv("LNG_NAV_ALWAYS");
    const bool keep_cursor = nav_always && nav_always[0] == '1';

    // Static because g_th keeps the pointer, which must stay valid beyond this block.
    static LauncherTheme fallback{};
    if (!theme) theme = launcher_theme_by_name(&fallback, "psx");
    g_th = theme;
    ImGui_ImplSDL2_InitForOpenGL(platform->window, platform->gl_context);
    imgui_gl_backend_init();
    launcher_boot_timing_mark("dui:imgui_gl_ready");
    launcher_assets_load_textures(model->profile, nullptr, model->pak_ports);
    launcher_boot_timing_mark("dui:textures_loaded");
    const LauncherFontPaths fonts = launcher_font_paths();
    launcher_debug_init();
    dravik_moderation_load(asset("").c_str());
    launcher_input_attach_test_vpads();
    window_close_watch_start(platform);

    const char* smoke_env = std::getenv("LNG_SMOKE_FRAMES");
    // Limits the run to that many frames; 0 means no limit. With 3, three frames are drawn and the
    // fourth pass asks to quit.
    const int smoke = smoke_env ? SDL_atoi(smoke_env) : 0;
    int frames = 0;
    bool first_swap = false;
    // The scale used below is always above 0, so starting from 0 forces the fonts to be built on
    // the first pass.
    float built_scale = 0.f;

    for (;;) {
        bool closing = st.close_when_done;
        // Leaving is put off while either kind of job runs: a commit job only turns the request
        // into closing, and a model job keeps the loop drawing its modal.
        if (model->outcome != 0 || platform->quit_request) {
            if (st.prep.job.active) {
                closing = st.close_when_done || platform->quit_request;
            } else if (!model->job_running) {
                break;
            }
        }
        if (st.prep.job.active && complete_job(st, closing)) break;

        if (smoke > 0 && ++frames > smoke) {
            if (st.prep.job.active) {
                st.close_when_done = true;
            } else {
                platform->quit_request = 1;
                if (!model->job_running) break;
            }
        }

        g_pad_pressed_this_frame = 0;
        // The hook is not called when the window already asks to close.
        if (window_close_requested() || (s_frame_hook && s_frame_hook())) {
            if (st.prep.job.active)
                st.close_when_done = true;
            else
                platform->quit_request = 1;
        }
        take_frame_events(st);

        // The order matters: the chosen scale feeds the metrics, and the metrics give the scale
        // the fonts are built for. All of it must happen before NewFrame, which locks the font
        // atlas.
        platform->ui_scale = launcher_ui_scale_factor(model->settings.ui_scale);
        launcher_platform_refresh_metrics(platform);
        const float ui_scale = platform->framebuffer_scale > 0.f ? platform->framebuffer_scale : 1.f;
        if (ui_scale != built_scale || launcher_assets_atlas_dirty()) {
            apply_scale(*theme, ui_scale, fonts.main.c_str(), fonts.japanese.c_str(), fonts.symbols.c_str(),
                        fonts.emoji.c_str());
            built_scale = ui_scale;
            if (!first_swap) launcher_boot_timing_mark("dui:fonts_built");
        }

        if (!st.prep.job.active) launcher_ui_poll_pads(model);

        ImGui_ImplOpenGL3_NewFrame();
        gamepad_navigation(st);
        if (launcher_model_launch_due(model)) launcher_model_launch_finish(model, launch_play_now(model) ? 1 : 0);
        // The 1.86 back end opens pad 0 itself and overwrites the nav inputs while gamepad
        // navigation is on: it runs with the flag clear and the inputs come from the poll.
        const bool pad_nav = s_pad_nav_was_on;
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        ImGui_ImplSDL2_NewFrame();
        if (pad_nav) {
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
            launcher_ui_feed_pad_nav(&s_pad_nav_mask);
        }
        // Set after the SDL back end's frame call, which would otherwise overwrite the position
        // taken from events.
        if (s_mouse_known) dui_set_mouse_pos(s_mouse_x, s_mouse_y);
        const float r = platform->input_scale > 0.f ? platform->input_scale : 1.f;
        // Events were divided by this scale in dispatch, so the display size must be logical as
        // well or clicks would miss their controls. A minimized window gets size 0, as Dear ImGui
        // expects.
        if (r != 1.f && platform->logical_w > 0 && platform->logical_h > 0) {
            if (SDL_GetWindowFlags(platform->window) & SDL_WINDOW_MINIMIZED) {
                io.DisplaySize = ImVec2(0, 0);
            } else {
                io.DisplaySize = ImVec2(float(platform->logical_w), float(platform->logical_h));
                io.DisplayFramebufferScale = ImVec2(ui_scale, ui_scale);
            }
        }
        if (keep_cursor || (s_keys_lead && GImGui->NavId != 0)) GImGui->NavDisableHighlight = false;
        nav_assist_before_frame(model->view);
        dialog_cancel_before_frame();

        ImGui::NewFrame();
        item_trace_begin_frame();
        if (st.prep.job.active) {
            // Closing cancels only a job that has commit_progress set; any other job runs to its
            // end while the modal stays up.
            if ((st.close_when_done || platform->quit_request) && st.prep.job.commit_progress)
                st.prep.job.cancel = true;
        }
        if (st.prep.job.active) {
            draw_commit_modal(st, *theme);
        } else if (model->job_running) {
            draw_setup_wizard_modal(model, theme);
        } else {
            draw_ui(model, theme, platform->logical_w);
        }
        if (!st.prep.job.active) card_manager_ui::draw(model);
        item_trace_view(model->view);
        nav_assist_after_frame();
        ImGui::Render();

        // Comes after the pages are drawn, so it sees this frame's active item and popups, and
        // before start_job, so that a request made here starts in the same frame.
        automatic_preparation(st);
        start_job(st);

        // A window destroyed from outside gets no more drawing while the loop winds down.
        const bool lost = window_lost();
        if (!lost) {
            glViewport(0, 0, platform->pixel_w, platform->pixel_h);
            glClearColor(theme->window_bg.r, theme->window_bg.g, theme->window_bg.b, theme->window_bg.a);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        }
        item_trace_end_frame();

        if (st.prep.job.active) {
            if (launcher_debug_step_pending(platform)) st.close_when_done = true;
        } else if (model->job_running) {
            if (launcher_debug_step_pending(platform)) platform->quit_request = 1;
        } else {
            launcher_debug_step(platform, model);
        }
        if (!lost) launcher_platform_present(platform);
        if (s_size_hook && !lost) {
            int keep_w = 0, keep_h = 0;
            launcher_platform_size_to_keep(platform, &keep_w, &keep_h);
            s_size_hook(keep_w, keep_h);
        }
        if (!st.prep.job.active) card_manager_ui::serve_pending_pick();
        if (card_manager_ui::exit_ready()) platform->quit_request = 1;
        if (!first_swap) {
            launcher_boot_timing_mark("dui:first_swap");
            first_swap = true;
        }
    }

    window_close_watch_stop();
    launcher_boot_timing_mark("dui:action_requested");
    card_manager_ui::shutdown();
    launcher_input_shutdown();
    launcher_boot_timing_mark("dui:input_closed");

    // Textures and the renderer are released while the GL context and the Dear ImGui context still
    // exist; the ImGui context goes last because both back ends keep their data in it.
    launcher_panels_release();
    launcher_assets_free_textures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(ctx);
    launcher_boot_timing_mark("dui:backend_closed");

    // An outcome already chosen wins over a quit. A quit without one commits the mods and gives 1
    // when in a game, and gives 2 otherwise. In every case a model job still running turns the
    // result into 0.
    int action = model->outcome;
    if (platform->quit_request && action == 0) {
        if (model->in_game) {
            mod_commit_launch(model);
            action = model->job_running ? 0 : 1;
        } else {
            action = model->job_running ? 0 : 2;
        }
    } else if (model->job_running) {
        action = 0;
    }
    // Uses the pads of the last poll; g_pads and its count stay filled after the input shutdown
    // above.
    if (action == 1 || action == 3) launcher_binds_prepare_psx_launch(model, g_pads, g_pad_count);
    model->outcome = action;
    window_close_watch_release(platform);
    s_launch_commit = nullptr;
    return action;
}
