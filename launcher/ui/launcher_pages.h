// The launcher's pages and modals that the frame and footer place: view bodies, the setup wizard,
// the top-level modals, the lobby's footer and the netplay actions they share.
#pragma once

#include <imgui.h>

struct LauncherModel;
struct LauncherTheme;

void draw_dashboard(LauncherModel* model, const LauncherTheme* theme, int width);
void draw_settings(LauncherModel* model, const LauncherTheme* theme);
void draw_controller_page(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay(LauncherModel* model, const LauncherTheme* theme);
void draw_lobby(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_mode_page(LauncherModel* model, const LauncherTheme* theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme* theme);
void draw_rom_patch(LauncherModel* model, const LauncherTheme* theme);
// The setup progress modal while a model job runs, and the setup wizard when it is open.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme* theme);
// Every top-level modal of the launcher, in their fixed order.
void draw_top_level_modals(LauncherModel* model, const LauncherTheme* theme);
// The lobby room's own footer strip (view 7).
void draw_lobby_footer(LauncherModel* model, const LauncherTheme* theme, ImVec2 origin, float top, float width);

// Netplay actions: the player's name ("" when unset), the name prompt, connecting to the lobby
// server and listing, automatch queueing, the host's address.
const char* np_effective_name(LauncherModel* model);
void np_open_name_modal(LauncherModel* model);
void np_connect_and_list(LauncherModel* model);
void np_automatch_queue(LauncherModel* model, const char* ruleset);
void np_refresh_host_ip(LauncherModel* model);

// The memory-card manager drawn over the frame; exit_ready once a guarded leave may go on.
namespace card_manager_ui {
void draw(LauncherModel* model);
void shutdown();
bool exit_ready();
}  // namespace card_manager_ui
