#include "host/launcher_stage_setup.h"

#include <filesystem>

#include "codegen/product_build.h"
#include "launcher/launcher_services.h"
#include "host/disc_setup.h"
#include "host/game_setup.h"
#include "host/launcher_bios_callbacks.h"
#include "host/launcher_settings_exchange.h"
#include "host/paths.h"
#include "host/state/host_state.h"
#include "platform/log.h"
#include "mods/runtime/netplay_settings.h"
#include "netplay/lobby/lan_state.h"
#include "netplay/lobby/lobby_client.h"
#include "psx/bios.h"
#include "psx/bios_module.h"

namespace {

// Whether the BIOS text can be played with; an accepted one becomes its canonical path, anything
// else is cleared and the run falls back to what an empty field gives.
bool check_bios(std::string& bios) {
    DravikLauncherCBiosVerify v{};
    if (!bios.empty() && zq_bios_verify(bios.c_str(), &v) && v.verdict) {
        const std::string canonical = launcher_bios_canonical(bios.c_str());
        if (!canonical.empty()) bios = canonical;
        return true;
    }
    bios.clear();
    v = {};
    return zq_bios_verify("", &v) && v.verdict;
}

// Why a disc cannot be played with ("" when it can).
std::string disc_refusal(const std::string& disc) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(disc, ec)) return "there is no such file.";
    if (std::filesystem::file_size(disc, ec) == 0) return "the file is empty.";
    const DiscValidation v = validate_disc_image(disc, g_run.title_id);
    if (v.ok) return {};
    if (!v.mismatch_sentence.empty()) return v.mismatch_sentence;
    return !v.reason.empty() ? v.reason : "it could not be read as a disc image.";
}

// Whether the disc text can be played with. A refused disc is said, by name and why, in `note`,
// and the title's own disc (when it plays) takes its place rather than nothing.
bool check_disc(std::string& disc, std::string& note) {
    if (disc.empty()) return false;
    // Judged as the launcher mounts it (an empty cue sheet's own track file, for one).
    const std::string mounted = normalize_disc_path_for_launch(disc).string();
    const std::string why = disc_refusal(mounted.empty() ? disc : mounted);
    if (why.empty()) return true;
    note = "The disc " + std::filesystem::path(disc).filename().string() + " was not used: " + why;
    platform::log_notice("%s (%s)", note.c_str(), disc.c_str());
    const std::string refused = disc;
    const std::string own = g_run.configured_disc.string();
    disc.clear();
    if (own.empty() || own == refused) return false;
    const std::string own_mounted = normalize_disc_path_for_launch(own).string();
    if (!disc_refusal(own_mounted.empty() ? own : own_mounted).empty()) return false;
    disc = own;
    return true;
}

std::string s_missing_disc_note;
bool s_missing_disc_gone = false;

}  // namespace

void launcher_setup_note_missing_disc(const std::string& sentence, bool gone) {
    s_missing_disc_note = sentence;
    s_missing_disc_gone = gone;
}

void launcher_setup_checks(DravikLauncherCGameInfo* info, std::string& bios, std::string& disc) {
    const bool bios_ready = check_bios(bios);
    static std::string disc_note;
    disc_note.clear();
    // A disc chosen before whose file (or track file) has gone since: the dialog says it moved. A
    // remembered disc that is gone reaches here as no disc at all.
    bool chosen = true;
    bool gone = !start_disc_missing(disc.c_str(), &chosen).empty() && chosen;
    bool disc_ready = check_disc(disc, disc_note);
    if (!s_missing_disc_note.empty()) {
        disc_note = s_missing_disc_note;
        disc_ready = false;
        gone = s_missing_disc_gone;
        s_missing_disc_note.clear();
    }
    info->setup_disc_gone = gone && !disc_ready ? 1 : 0;
    info->setup_required = bios_ready && disc_ready ? 0 : 1;
    info->setup_note = disc_note.empty() ? nullptr : disc_note.c_str();

    info->bios_prepare = nullptr;
    psx_game_codegen_setup_apply(info);
    // The choices are kept in the data folder by the host, never beside the program or in the
    // working folder; a setup host that keeps them itself stays in charge.
    info->host_persists_paths = 1;
    if (!info->persist_setup) info->persist_setup = launcher_setup_persist;
    // Generate & rebuild is offered where the setup host put its rebuild in, or where no backend exists.
    g_lnch_can_regen = info->rebuild_game || psx_bios_registry_count == 0 ? 1 : 0;

    const bool modules = psx_bios_module_supported(run_folders().program.c_str()) != 0;
    info->uses_bios = psx_bios_has_selectable() || g_lnch_can_regen || modules ? 1 : 0;
    if (modules && !info->bios_prepare) {
        info->bios_prepare = zq_bios_prepare;
        info->bios_prepare_note =
            "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
            "machine, once (about a minute); no disc or rebuild is needed. Or use OpenBIOS to play now.";
        info->bios_prepare_button = "Prepare this BIOS";
        info->bios_prepare_progress_text = "Compiling your BIOS for this build…";
        info->bios_prepare_done_text = "BIOS ready — continue to the launcher.";
        info->bios_prepare_title = "Prepare BIOS";
    }

    launcher_boot_timing_mark("host:setup_checks_done");
    g_lnch_netplay_game_name = g_run.title_name.empty() ? "PSX" : g_run.title_name;
    g_offline_pad_count = g_run.players < 1 ? 1 : g_run.players > 2 ? 2 : g_run.players;
    psx_lobby_set_max_slots(KestrivelV4::mod_runtime_netplay_player_limit(g_run.players));
}
