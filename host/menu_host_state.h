// The menu host's state record: the snapshot and multi-word posts under `mu`, single-word posts
// exchanged atomically. Shared by the table, the pause service and the debug server's report.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/menus/menu_provider.h"
#include "launcher/contracts/launcher_settings.h"

struct MenuHostModPost {
    std::string mod, feature, option, value;  // option "" for a feature switch
};

struct MenuHostState {
    std::atomic<const PsxMenuProvider*> provider{nullptr};
    std::atomic<bool> on{false};
    int default_selection = 0;

    std::mutex mu;
    bool netplay = false;
    PsxHostVideoSettings video_current{}, video_boot{}, video_post{};
    bool video_pending = false;
    std::vector<MenuHostModPost> mod_posts;
    // The launcher settings the menu posted last, until the pause service takes them.
    DravikLauncherCSettings ls_post{};
    bool ls_pending = false;
    // The start record, kept by the emulation thread.
    PsxHostVideoSettings boot{};
    bool boot_valid = false;

    std::atomic<int> state_req{0};  // slot + 1, 0x100 for a save
    std::atomic<int> exit{0};       // 1 quit, 2 launcher, 3 relaunch
    std::atomic<int> reload_binds{0};
    std::atomic<int> pause_wanted{0};
    std::atomic<int> pause_held{0};
    std::atomic<int> pause_asked{0};  // a pause was asked for since the service last held one
    std::atomic<int> sess_scale{0};
    std::atomic<int> sess_volume{-1};
    std::atomic<int> sess_port{-1};
    std::atomic<int> sess_reinsert{0};
    std::atomic<int> restart_cold{0};
    std::atomic<int> sess_aa{-1};
    std::atomic<int> sess_dither{-1};
    std::atomic<int> disc_req{0};
    std::array<std::atomic<int>, 15> look_posted{};
    std::atomic<bool> look_posted_init{false};

    std::string disc_path, argv0, keybinds, config, assets;
    std::string session_disc;  // the session's disc path, recorded by start-up
};
extern MenuHostState g_mh;
