// The mod runtime's entry points: start-up, commits of the user's selections into the plan the game
// runs with, the plan's save-state scope and its re-application after a state was loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace KestrivelV4 {
// Hands the launcher the provider table (mods/mod_launcher_provider.h); start-up calls it.
void install_launcher_provider();
// In the launcher's netplay lobby view only a title profile's loading feature is listed.
void mod_runtime_set_netplay_lobby_view(bool on);
// While the launcher shows its netplay pages, mod options list their online choices.
void mod_runtime_set_launcher_netplay_context(bool on);
// Resets everything, scans the packages under mods_root, reads the user's mod state and measures
// the disc image. dispatch_address is the guest function whose first dispatch applies the plan's
// main-RAM writes.
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id,
                            uint32_t dispatch_address, const std::filesystem::path& disc_image, std::string* error);
// Resolves the selections for the disc and installs the plan; local play false is a netplay commit.
bool mod_runtime_commit(const std::filesystem::path& disc_image, std::string* error, bool local_play);
void mod_runtime_set_hide_hidden_features(bool hide);
void mod_runtime_set_netplay_content_negotiation(bool on);
// The committed plan's fingerprint; empty before a plan is committed.
std::string mod_runtime_fingerprint();
std::filesystem::path mod_runtime_root();
std::filesystem::path mod_runtime_state_dir();
// The derived disc image of the committed plan; empty when the chosen disc is used unchanged.
std::filesystem::path mod_runtime_effective_disc_path();
bool mod_runtime_try_prepare_cached(const std::filesystem::path& disc_image);
// A long disc read calls it every 2 MiB and at its end; null removes it.
void mod_runtime_set_progress_hook(void (*hook)());
// Prepares the media of the selected resources for the disc (its digest measured first).
bool mod_runtime_prepare_resources(const std::filesystem::path& disc_image, std::string* error);
// After a save state or rewind point was applied: the plan's main-RAM writes again.
void mod_runtime_on_savestate_loaded();
// True once the expected-byte guard refused the plan's RAM writes in this session: they all stay off
// until the next commit. mod_name gets the name of the mod whose write failed (its id without one).
bool mod_runtime_plan_refused(std::string* mod_name);
// At session start: every planned plugin's activation callback in plan order, then the hook
// tables. A failure leaves its sentence in mod_runtime_activation_error (empty otherwise).
void mod_runtime_activate_plugins();
std::string mod_runtime_activation_error();
// Called when the calling plugin switches vsync off: its feature is remembered for the rest of the
// process, with a notice on stdout the first time when its manifest does not declare vsync "off".
void mod_runtime_note_vsync_forced_off();
// True when a plugin of that feature switched vsync off in this process.
bool mod_runtime_vsync_forced_off(const std::string& package_id, const std::string& feature_id);
// The "package/feature" keys that switched vsync off, in the order they first did, joined by ", ".
std::string mod_runtime_vsync_forced_off_features();

// The launcher's commit entries (1 on success; the message is kept for the launcher).
int provider_commit(void* context, const char* disc_image);
int provider_commit_netplay(void* context, const char* disc_image);
const std::string& mod_runtime_last_error();

// The plan fingerprint a netplay session fixed; empty when none did.
std::string& session_plan_fp();
void mod_runtime_set_session_plan_fp(const std::string& fingerprint);
std::string mod_runtime_session_plan_fp();
// The fingerprint this machine would commit for the disc, when every resource of it is verified.
std::string mod_runtime_plan_fingerprint_portable(const std::filesystem::path& disc_image, std::string* error);
std::string mod_runtime_plan_fingerprint_portable();
bool mod_runtime_verify_session_plan_fp(std::string* error);
// The text save states are bound to (empty: any state loads).
bool mod_runtime_savestate_scope(std::string& scope, std::string* error);
}  // namespace KestrivelV4

// 1 when the package takes part in the committed plan (its snapshot sections are kept).
int mod_runtime_snapshot_package_active(const char* package_id);
