// The first-run setup wizard: a modal that keeps nothing between frames and asks the model every
// readiness question; while a model job runs only the small progress modal is drawn.
#include "launcher/ui/setup_wizard.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profile_apply.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/emoji_text.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

// Three lists for three dialogs: this one for a row of the disc table, the shorter one for
// preparing a PlayStation disc, and the last, which ends in a catch-all, for raw dumps of other
// systems.
const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
const char* const kPsxDiscPatterns[] = {"*.cue", "*.bin", "*.car"};
const char* const kRawDumpPatterns[] = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};

const char* const kToolchainRepoName = "vennick-toolchains";
const char* const kToolchainRepoUrl = "https://github.com/vennick/toolchains";
const char* const kToolchainReleasesUrl = "https://github.com/vennick/toolchains/releases";
const char* const kDumperUrl = "https://github.com/superg/redumper";

// Folds ASCII letters by hand, so the result does not depend on the locale and bytes of UTF-8 text
// pass unchanged.
char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

const LauncherTheme& th(const LauncherTheme* theme) { return theme ? *theme : *g_th; }

// Each call overwrites the last: one title per line of text.
const char* title_of(const LauncherModel* m) {
    static char shown[160];
    emoji_display(m->title && m->title[0] ? m->title : "this game", shown, sizeof shown);
    return shown;
}
const char* noun_of(const LauncherModel* m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }

// Both are needed: a path alone does not count until the model has also marked the medium as
// loaded.
bool media_chosen(const LauncherModel* m) { return m->rom_loaded && m->rom_path[0]; }
bool disc_system(const LauncherModel* m) { return m->profile && m->profile->disc_media == 1; }
bool openbios_offered(const LauncherModel* m) { return launcher_model_bundled_bios_offered(m) != 0; }
// Either callback is enough. media_page uses this to decide whether the generate step is drawn and
// which footer it needs.
bool host_prepares(const LauncherModel* m) {
    return m->game && (m->game->prepare_media_progress || m->game->prepare_media);
}

// The text is passed as an argument, not as the format, so a percent sign in a path or message is
// printed as it is.
void wrapped(const LauncherThemeColor& colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_vec(colour));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// Acts on the item drawn last, so it has to follow its control before another is drawn. A null
// text means no tooltip, which lets callers hand over a blocker that may be null.
void tip_when_hovered(const char* text) {
    if (text && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) dui_tooltip(text);
}

// A button that is drawn disabled unless enabled; the tooltip shows while disabled too.
bool gated_button(const char* label, const ImVec2& size, bool enabled, const char* trace) {
    // The begin and end calls run in either state, with the condition passed in, so the disabled
    // stack stays balanced.
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(label, size);
    ImGui::EndDisabled();
    item_trace(trace, enabled);
    return pressed && enabled;
}

void link(const char* label, const char* url) {
    if (dui_text_link(label)) SDL_OpenURL(url);
    tip_when_hovered(url);
}

// An empty buffer means there is nothing to say. The last spacer is drawn either way, so the
// footer buttons keep their distance from the content above.
void status_and_error(LauncherModel* m, const LauncherTheme& t) {
    if (m->job_status_text[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        wrapped(t.success, m->job_status_text);
    }
    if (m->setup_error_text[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        wrapped(t.warning, m->setup_error_text);
    }
    ImGui::Dummy(ImVec2(0, 14));
}

void ok_or_needed(bool ok, const LauncherTheme& t) {
    if (ok)
        ImGui::TextColored(th_vec(t.success), "OK");
    else
        ImGui::TextColored(th_vec(t.warning), "Needed");
}

// A null or empty path shows the placeholder in the dim colour, so it does not read as a chosen
// file.
void elided_path(const char* path, const char* placeholder, float width, const LauncherTheme& t) {
    char shown[512];
    const bool set = path && path[0];
    elide_left(set ? path : placeholder, width, shown, sizeof shown);
    ImGui::TextColored(th_vec(set ? t.text : t.text_dim), "%s", shown);
}

bool padded_button(const char* label, const ImVec2& size, const char* trace) {
    // The padding is popped straight after the button so that it does not reach the controls that
    // follow on the same line.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    const bool pressed = ImGui::Button(label, size);
    ImGui::PopStyleVar();
    item_trace(trace, true);
    return pressed;
}

// Declared ahead because switched_to_progress calls it while its body stands further down.
void progress_modal(LauncherModel* m, const LauncherTheme* theme);

// Ends the wizard's popup and draws the progress modal instead, in the same frame.
bool switched_to_progress(LauncherModel* m, const LauncherTheme* theme) {
    // The popup has to be closed while it is still the current one, and the wrap position pushed
    // by draw_setup_wizard_modal has to be popped before the window ends. On true the caller must
    // pass true upwards at once; drawing on, or ending the popup again, would break ImGui's
    // stacks.
    if (!m->job_running) return false;
    ImGui::CloseCurrentPopup();
    ImGui::PopTextWrapPos();
    ImGui::EndPopup();
    progress_modal(m, theme);
    return true;
}

// Returns true when the popup was already ended (a job took over).
bool toolchain_page(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& t = th(theme);
    // Update wording needs an installed pack, an offered update and no skip in this session.
    // Otherwise the page reads as a first install.
    const bool update = m->toolchain_ready && m->toolchain_update_offered && !m->toolchain_update_skipped;
    ImGui::TextColored(th_vec(t.accent), "%s", update ? "Toolchain update" : "Build tools");
    char line[512];
    // Both formats take exactly one %s, the title, so one argument list serves either. The buffer
    // is used again below for the zip hint.
    std::snprintf(line, sizeof line,
                  update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                           "install for this session, or install from an offline zip."
                         : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                           "(cmake-clang-v1), or provide a matching zip for offline setup.",
                  title_of(m));
    wrapped(t.text_dim, line);
    ImGui::Dummy(ImVec2(0, 12));
    ImGui::TextUnformatted("1. Portable toolchain");
    wrapped(t.text_dim,
            "Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
            "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
            "asset from the repo below).");
    // Shown for an update or as soon as one of the two versions is known; an unknown one appears
    // as a dash.
    if (update || m->toolchain_installed_version[0] || m->toolchain_latest_version[0]) {
        ImGui::Dummy(ImVec2(0, 4));
        char versions[160];
        std::snprintf(versions, sizeof versions, "Installed: %s   Latest: %s",
                      m->toolchain_installed_version[0] ? m->toolchain_installed_version : "\xE2\x80\x94",
                      m->toolchain_latest_version[0] ? m->toolchain_latest_version : "\xE2\x80\x94");
        ImGui::TextColored(th_vec(update ? t.warning : t.success), "%s", versions);
    }
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::TextColored(th_vec(t.text_dim), "Source / manual download:");
    ImGui::SameLine();
    link(kToolchainRepoName, kToolchainRepoUrl);
    ImGui::Dummy(ImVec2(0, 6));
    // The checkbox writes straight into the model and returns true just in the frame it changes.
    // Turning the download on clears an old error, while turning it off leaves the message
    // standing.
    if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc",
                        &m->toolchain_auto_download) &&
        m->toolchain_auto_download)
        m->setup_error_text[0] = 0;
    item_trace("tc_auto", true);
    if (!m->toolchain_auto_download) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextUnformatted("Toolchain zip");
        std::snprintf(line, sizeof line, "Select a cmake-clang-v1-*.zip downloaded from the %s releases page.",
                      kToolchainRepoName);
        wrapped(t.text_dim, line);
        link("Open vennick-toolchains releases", kToolchainReleasesUrl);
        ImGui::Dummy(ImVec2(0, 4));
        ok_or_needed(m->toolchain_zip_path[0] != 0, t);
        ImGui::SameLine();
        elided_path(m->toolchain_zip_path, "(none selected)", 320.f, t);
        ImGui::SameLine();
        if (padded_button("Browse zip\xE2\x80\xA6##tc", ImVec2(128, 32), "tc_browse")) {
            PickRequest r;
            r.title = "Select cmake-clang-v1 toolchain zip";
            r.patterns = {"*.zip"};
            r.description = "Toolchain zip archives";
            // Browsing again starts from the zip chosen earlier.
            if (m->toolchain_zip_path[0]) r.start_path = m->toolchain_zip_path;
            // Marks the request as the wizard's own. draw_setup_wizard_modal then draws an open
            // built-in picker inside this popup instead of a page.
            r.in_wizard = true;
            // Captures the model pointer, so the model must live until the pick is answered. A
            // null path means nothing was picked and keeps the earlier choice.
            r.on_pick = [m](const char* path) {
                if (!path) return;
                std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "%s", path);
                m->setup_error_text[0] = 0;
            };
            ui_pick(m, std::move(r));
        }
    }
    status_and_error(m, t);
    // Asked after the checkbox and the zip row, so a change made in this frame already counts for
    // the button.
    const bool can = launcher_model_can_advance_toolchain(m) != 0;
    if (gated_button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140, 34), can, "tc_next")) {
        launcher_model_start_ensure_toolchain(m);
        // Starting need not leave a job running. If none is, the page is drawn to its end, and an
        // error text set meanwhile shows in the next frame.
        if (switched_to_progress(m, theme)) return true;
    }
    // Has to stand before the Skip button is drawn, since the tooltip belongs to the item drawn
    // last.
    if (!can) tip_when_hovered("Enable automatic download or select a toolchain zip");
    if (update) {
        ImGui::SameLine();
        if (ImGui::Button("Skip for now##tc_skip", ImVec2(140, 34))) launcher_model_skip_toolchain_update(m);
        item_trace("tc_skip", true);
        tip_when_hovered("Keep the installed toolchain for this session.");
    }
    ImGui::SameLine();
    // Quit just records the outcome; it neither closes the popup nor ends the page, so the rest of
    // the frame is drawn as usual.
    if (ImGui::Button("Quit", ImVec2(100, 34))) m->outcome = 2;
    item_trace("setup_quit", true);
    return false;
}

// Picks one heading and one paragraph. v means the chosen BIOS calls for a rebuild, u that the
// build is ready and its files need confirming. The order is v, then u, then a missing disc, then
// the plain request, so with both flags set the rebuild text wins.
void heading_block(LauncherModel* m, const LauncherTheme& t, int cls, bool u, bool v) {
    char text[768];
    const char* heading = "Setup required";
    // Declared outside the branches because heading may still point into it when it is drawn at
    // the end.
    char heading_buf[128];
    if (v) {
        // Where the model can prepare the BIOS itself it also supplies the title and the note;
        // otherwise the fixed rebuild text is used.
        if (launcher_model_bios_prepare_available(m)) {
            heading = launcher_model_bios_prepare_title(m);
            std::snprintf(text, sizeof text, "%s", launcher_model_bios_prepare_note(m));
        } else {
            heading = "Rebuild required for this BIOS";
            std::snprintf(text, sizeof text,
                          openbios_offered(m)
                              ? "%s was built against a different BIOS. Keep your selection below and choose Generate "
                                "& rebuild to compile this one in (you need a disc image for that), or switch back to "
                                "OpenBIOS to play now."
                              : "%s was built against a different BIOS. Keep your selection below and choose Generate "
                                "& rebuild to compile this one in (you need a disc image for that).",
                          title_of(m));
        }
    } else if (u) {
        // The same wording as the finish button in media_page, so heading and button match.
        std::snprintf(heading_buf, sizeof heading_buf, m->title_uses_bios ? "Confirm BIOS and %s" : "Confirm %s",
                      noun_of(m));
        heading = heading_buf;
        // The PlayStation text names the game, while the general one names the kind of file; hence
        // the different last argument in the two calls.
        if (cls == 1 && m->title_uses_bios)
            std::snprintf(text, sizeof text,
                          openbios_offered(m)
                              ? "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                                "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS "
                                "picks were cleared from settings."
                              : "This build is already generated. Select a PlayStation BIOS and a Redump-style .cue "
                                "with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were "
                                "cleared from settings.",
                          title_of(m));
        else
            std::snprintf(text, sizeof text,
                          m->title_uses_bios ? "This build is already ready. Confirm a BIOS image and a playable %s "
                                               "below \xE2\x80\x94 previous picks were cleared from settings."
                                             : "This build is already ready. Confirm a playable %s below \xE2\x80\x94 "
                                               "the previous pick was cleared from settings.",
                          noun_of(m));
    } else if (m->setup_disc_gone) {
        heading = "The disc is not where it was";
        // The noun in a sentence, not as a label.
        char noun[64];
        std::snprintf(noun, sizeof noun, "%s", noun_of(m));
        // Works on a copy, since noun_of may return the model's own string or a literal. The cast
        // matters because tolower is undefined for negative char values. "Disc" becomes "disc".
        noun[0] = char(std::tolower(static_cast<unsigned char>(noun[0])));
        std::snprintf(text, sizeof text,
                      "The %s chosen for %s was moved, renamed or deleted since, or a file of it is missing. Find "
                      "it below: Browse opens where it was.",
                      noun, title_of(m));
    } else {
        const char* plain =
            "%s needs a playable %s before you can launch. Pick your file below (you must legally own this dump).";
        // Each of these formats takes two %s, first the title and then the noun; a new one must
        // keep that order because a single call fills them all. A PlayStation or Game Boy Advance
        // title that uses no BIOS keeps the plain text.
        const char* fmt = plain;
        if (cls == 3)
            fmt =
                "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                "legally own this dump).";
        else if (m->title_uses_bios && cls == 1)
            fmt = "%s needs a %s to launch. You must legally own the dumps.";
        else if (m->title_uses_bios && cls == 2)
            fmt =
                "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below "
                "(you must legally own these dumps).";
        else if (m->title_uses_bios && cls == 0)
            fmt =
                "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally "
                "own these dumps).";
        std::snprintf(text, sizeof text, fmt, title_of(m), noun_of(m));
    }
    // The title supplied for BIOS preparation may be null, which is printed as an empty line.
    ImGui::TextColored(th_vec(t.accent), "%s", heading ? heading : "");
    item_trace("setup_heading", true);
    if (m->setup_disc_gone) item_trace("setup_disc_gone", true);
    wrapped(t.text_dim, text);
    ImGui::Dummy(ImVec2(0, 10));
}

void bios_section(LauncherModel* m, const LauncherTheme& t, int cls) {
    // Bundled OpenBIOS is offered in this section just for the PlayStation class, even if the
    // model reports it for another one.
    const bool ob = cls == 1 && openbios_offered(m);
    // Defaults for consoles without wording of their own. The branches below replace what differs
    // for classes 1 and 2.
    const char *placeholder = "(none selected)", *heading = "1. BIOS",
               *note = "Browse for a BIOS image required by this console.", *picker = "Select BIOS file";
    if (cls == 1) {
        picker = "Select PlayStation BIOS";
        if (ob) {
            placeholder = "OpenBIOS";
            heading = "1. PlayStation BIOS (optional)";
            note = "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).";
        } else {
            heading = "1. PlayStation BIOS";
            note = "This build needs a PlayStation BIOS image (exactly 512 KB). Select your own dump.";
        }
    } else if (cls == 2) {
        heading = "1. GBA BIOS (required)";
        note =
            "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df\xE2\x80\xA6 \xE2\x80\x94 dumped from a Game "
            "Boy Advance). Setup packages do not ship a redistributable GBA BIOS.";
        picker = "Select GBA BIOS (gba_bios.bin)";
    }
    ImGui::TextUnformatted(heading);
    wrapped(t.text_dim, note);
    // The mark follows the model's check, not the path. With OpenBIOS in use the path is empty and
    // the placeholder names it, yet the mark can read OK.
    ok_or_needed(m->bios_ok, t);
    ImGui::SameLine();
    elided_path(m->settings.bios_path, placeholder, 300.f, t);
    item_trace("setup_bios_path", true);
    ImGui::SameLine();
    if (padded_button("Browse BIOS##setup", ImVec2(120, 32), "setup_bios_browse")) request_bios_picker(m, picker, true);
    if (ob) {
        ImGui::SameLine();
        const bool has_path = m->settings.bios_path[0] != 0;
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        // An empty path is how the bundled BIOS is requested. With the path already empty there is
        // nothing to switch, so the button is disabled and its tooltip says why.
        if (gated_button("Use OpenBIOS##setup", ImVec2(128, 32), has_path, "setup_use_openbios"))
            launcher_model_request_bios_path(m, "");
        ImGui::PopStyleVar();
        tip_when_hovered(has_path ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
    }
    // The text takes the warning colour for a real warning and also for a BIOS that still has to
    // be prepared.
    if (m->bios_status_text[0])
        wrapped(m->bios_warning || m->bios_needs_prepare ? t.warning : t.text_dim, m->bios_status_text);
    ImGui::Dummy(ImVec2(0, 12));
}

// Draws one row per disc of a set, each with its own picker. The step number comes from media_page
// because it depends on whether a BIOS section stands above.
void discs_section(LauncherModel* m, const LauncherTheme& t, int step) {
    const int count = launcher_model_disc_count(m);
    const int ready = launcher_model_discs_ready_count(m);
    ImGui::Text("%d. Disc images (%d)", step, count);
    ImGui::TextColored(th_vec(ready < count ? t.warning : t.success), "%d of %d located", ready, count);
    ImGui::SameLine();
    ImGui::TextColored(th_vec(t.text_dim), "- all discs are required.");
    ImGui::SameLine();
    ImGui::TextColored(th_vec(t.text_dim), "(?)");
    if (ImGui::IsItemHovered()) {
        // Built as a string so the address constant can be joined in, and kept in a variable so
        // the characters live until the tooltip is drawn.
        const std::string tip =
            std::string(
                "kestrivel plays a .cue + .bin dump of the disc, a .chd compressed dump, a single-track "
                ".iso, .img or .bin image, or an official re-release image (.car, e.g. from the Steam Special "
                "Edition).\n\nA single-track .bin, .img or .iso cannot be converted to multitrack. "
                "Redump-style dumps are the usual source; you "
                "can make your own from the original disc with redumper (") +
            kDumperUrl + ").\n\nAlways point Generate at the .cue when one exists.";
        dui_tooltip(tip.c_str(), 32.f * ImGui::GetFontSize());
    }
    if (m->handed_disc_note[0]) wrapped(t.warning, m->handed_disc_note);
    const ImGuiStyle& s = ImGui::GetStyle();
    // Room for exactly count rows plus the padding above and below, so no scrollbar is needed.
    // With a padding of 8, a row height of 23 and three discs it is 16 + 69 = 85.
    const float h = 2.f * s.WindowPadding.y + float(count) * ImGui::GetFrameHeightWithSpacing();
    if (ImGui::BeginChild("##setup_discs", ImVec2(0, h), true, ImGuiWindowFlags_NoScrollbar)) {
        for (int i = 0; i < count; ++i) {
            // The rows share the label "Browse"; the pushed index gives each button its own ImGui
            // id.
            ImGui::PushID(i);
            const float left = ImGui::GetCursorPosX();
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(th_vec(t.text), "%s", launcher_model_disc_label(m, i));
            // Paths start 72 from the row's left edge, so they line up whatever the length of the
            // disc label, as long as it fits in that space.
            ImGui::SameLine(left + 72.f);
            // Keeps back 88 for the Browse button and 12 as a gap. With 500 left in the row the
            // path may take 400.
            const float col_w = ImGui::GetContentRegionAvail().x - 88.f - 12.f;
            char shown[512];
            if (launcher_model_disc_ready(m, i)) {
                elide_left(launcher_model_disc_path(m, i), col_w, shown, sizeof shown);
                ImGui::TextColored(th_vec(t.text), "%s", shown);
                // The row may show a shortened path, so the tooltip gives the whole one.
                tip_when_hovered(launcher_model_disc_path(m, i));
            } else if (launcher_model_disc_refused(m, i)) {
                // Found but refused: the path in the warning colour, the reason beside it.
                char note[320];
                int error = 0;
                launcher_model_disc_note(m, note, sizeof note, &error);
                char line[600];
                std::snprintf(line, sizeof line, "Refused: %s", launcher_model_disc_path(m, i));
                elide_left(line, col_w, shown, sizeof shown);
                ImGui::TextColored(th_vec(t.warning), "%s", shown);
                item_trace("setup_disc_refused", true);
                // When the model gives no reason, a general sentence stands in for it under the
                // full path.
                std::snprintf(line, sizeof line, "%s\n%s", launcher_model_disc_path(m, i),
                              note[0] ? note : "The file is empty or is not this game's disc.");
                tip_when_hovered(line);
            } else {
                const char* suggested = launcher_model_disc_suggested_name(m, i);
                // A disc neither found nor refused shows the file name to look for in the dim
                // colour, if the model knows one, so that it is not taken for a chosen path.
                if (suggested && suggested[0]) {
                    elide_left(suggested, col_w, shown, sizeof shown);
                    ImGui::TextColored(th_vec(t.text_dim), "%s", shown);
                    if (ImGui::IsItemHovered()) {
                        char tip[600];
                        std::snprintf(tip, sizeof tip, "Look for a file named:\n%s", suggested);
                        dui_tooltip(tip);
                    }
                } else {
                    ImGui::TextColored(th_vec(t.text_dim), "(not selected)");
                }
            }
            ImGui::SameLine();
            const float room = ImGui::GetContentRegionAvail().x - 88.f;
            // Pushes the button to the right edge, so the buttons line up under texts of different
            // length. When no room is left it stays right after the text instead of moving back
            // over it.
            if (room > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room);
            if (ImGui::Button("Browse", ImVec2(88, 0))) {
                PickRequest r;
                char title[96];
                std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.img/.iso/.car/.chd)",
                              launcher_model_disc_label(m, i));
                r.title = title;
                r.patterns.assign(std::begin(kDiscPatterns), std::end(kDiscPatterns));
                r.description = "Disc image (.cue .bin .img .iso .car .chd)";
                r.in_wizard = true;
                // The row index is captured by value: the loop has moved on by the time a later
                // pick is answered, and a reference would no longer name this row.
                r.on_pick = [m, i](const char* path) {
                    if (!path) return;
                    // The picked file goes into slot i: select that disc, then choose the image.
                    launcher_model_select_disc(m, i);
                    launcher_model_set_rom(m, path);
                };
                ui_pick(m, std::move(r));
            }
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    // Searching needs one located disc as a starting point and at least one still missing. Of
    // three discs, 1 or 2 located enables the button, while 0 or 3 disables it.
    const bool can_find = ready >= 1 && ready < count;
    if (gated_button("Find other discs", ImVec2(150, 28), can_find, "setup_find_discs")) {
        // The result goes into the job status text, which status_and_error draws further down the
        // page. Finding nothing is reported there too, so a click has a visible answer.
        const int n = launcher_model_autofill_sibling_discs(m);
        if (n > 0)
            std::snprintf(m->job_status_text, sizeof m->job_status_text, "Located %d more disc image(s).", n);
        else
            std::snprintf(m->job_status_text, sizeof m->job_status_text, "%s",
                          "No sibling disc images found next to the one you picked -- browse for them.");
    }
    if (!can_find && ready == 0) tip_when_hovered("Pick one disc first, then this looks for the rest.");
}

// The counterpart of discs_section for titles with at most one disc, or with a cartridge image.
// Besides the file row it handles the Enter key and the notes on the chosen file.
void one_medium_section(LauncherModel* m, const LauncherTheme& t, int cls, int step) {
    ImGui::Text("%d. %s image", step, noun_of(m));
    if (cls == 1) {
        const std::string note =
            std::string(
                "NOTE: kestrivel plays a .cue + .bin dump of the disc, a .chd compressed dump, a single-track "
                ".iso, .img or .bin image, or an official re-release image (.car, e.g. from the Steam Special "
                "Edition). Note the number of "
                "tracks required by this project; multitrack discs are often Redump-formatted dumps. You can "
                "generate your own from the original disc with redumper (") +
            kDumperUrl + "). You cannot convert a single-track .bin, .img or .iso to multitrack.";
        wrapped(t.text_dim, note.c_str());
        link("Open redumper", kDumperUrl);
    } else {
        ImGui::TextColored(th_vec(t.text_dim), "%s",
                           cls == 2   ? "Select your verified Game Boy Advance ROM (.gba)."
                           : cls == 3 ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                      : "Select your game ROM file.");
    }
    // A file still counts as needed when its size text is "--" or, for disc systems, when the disc
    // status is 0 or 3. Status 3 is the one setup_finish_blocker reports as a layout that was not
    // accepted.
    const bool needed = !media_chosen(m) || std::strcmp(m->rom_size_text, "--") == 0 ||
                        (disc_system(m) && (m->disc_status == 0 || m->disc_status == 3));
    ok_or_needed(!needed, t);
    ImGui::SameLine();
    char shown[512];
    elide_left(m->rom_path[0] ? m->rom_path : "(none selected)", 360.f, shown, sizeof shown);
    ImGui::TextColored(th_vec(t.text), "%s", shown);
    ImGui::SameLine();
    char label[48];
    std::snprintf(label, sizeof label, "Browse %s##setup", noun_of(m));
    // While the file is needed its browser is the dialog's default button: Enter presses it unless
    // the keys' focus stands on another control.
    const bool browse = padded_button(label, ImVec2(128, 32), "setup_media_browse");
    if (needed) ImGui::SetItemDefaultFocus();
    // Enter counts when no control is active, no text is being typed, and keyboard focus is either
    // not shown or on this button. IsItemFocused refers to the item drawn last, so this has to be
    // worked out before another control is drawn. The false argument ignores key repeat, so
    // holding Enter gives one press.
    const bool by_enter = needed && !ImGui::IsAnyItemActive() && !ImGui::GetIO().WantTextInput &&
                          (GImGui->NavDisableHighlight || ImGui::IsItemFocused()) &&
                          (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
    // A focused button may report the same Enter press itself; joining both conditions still makes
    // one request.
    if (browse || by_enter) {
        char title[96];
        std::snprintf(title, sizeof title, cls == 1 ? "Select %s (.cue/.bin/.img/.iso/.car/.chd)" : "Select %s",
                      noun_of(m));
        const char* const* patterns = nullptr;
        int count = 0;
        const char* description = nullptr;
        // The game's own file filter comes first, then the profile's. With neither, the request
        // goes out with null patterns and a count of 0. Each list is checked for its pointer and
        // its count together.
        if (m->game && m->game->rom_filter_patterns && m->game->rom_filter_count > 0) {
            patterns = m->game->rom_filter_patterns;
            count = m->game->rom_filter_count;
            description = m->game->rom_filter_label;
        } else if (m->profile && m->profile->file_patterns && m->profile->file_pattern_count > 0) {
            patterns = m->profile->file_patterns;
            count = m->profile->file_pattern_count;
            description = m->profile->file_filter_label;
        }
        request_rom_picker(m, title, patterns, count, description, true);
    }
    if (disc_system(m)) draw_verdict_block(m, &t, ImGui::GetContentRegionAvail().x, true, false);
    if (cls == 1 && m->rom_path[0]) {
        const char* dot = std::strrchr(m->rom_path, '.');
        // Compares from the last dot and ignores case, so "Track 01.BIN" gets the hint as well.
        // The file is still accepted; the text just points to the .cue.
        if (dot && (lps_streq_ci(dot, ".bin") || lps_streq_ci(dot, ".img"))) {
            char warn[256];
            std::snprintf(warn, sizeof warn,
                          "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                          "discs are handled correctly.",
                          dot);
            wrapped(t.warning, warn);
            item_trace("setup_track_warning", true);
        }
    }
}

// Returns true when the popup was already ended (a job took over).
bool generate_step(LauncherModel* m, const LauncherTheme* theme, int cls) {
    const LauncherTheme& t = th(theme);
    const DravikLauncherCGameInfo* g = m->game;
    const bool bios = m->title_uses_bios;
    ImGui::Dummy(ImVec2(0, 12));
    char heading[128];
    // The step is 3 after a BIOS and a media section and 2 when there is no BIOS section, in line
    // with the numbers media_page hands out. The game's own label and note replace the general
    // wording when they are set and not empty.
    if (g && g->prepare_media_label && g->prepare_media_label[0])
        std::snprintf(heading, sizeof heading, "%d. %s", bios ? 3 : 2, g->prepare_media_label);
    else
        std::snprintf(heading, sizeof heading, "%d. %s", bios ? 3 : 2,
                      cls == 1 ? "Generate from disc" : "Convert raw dump (optional)");
    ImGui::TextColored(th_vec(t.accent), "%s", heading);
    if (g && g->prepare_media_note && g->prepare_media_note[0])
        wrapped(t.text_dim, g->prepare_media_note);
    else
        wrapped(t.text_dim, cls == 1 ? "Uses the selected disc image (.cue + track .bin files, or a single-file "
                                       ".bin/.car) with the local SDK, then verifies digests against the game "
                                       "identity. Always point Generate at the .cue when one exists."
                                     : "If your disc image is a raw dump that this game cannot boot directly, convert "
                                       "it here. Output is written next to the game.");
    // First the game's own title, then the rebuild wording, which needs both the flag and the
    // rebuild callback, then a default by class.
    const char* label = g && g->prepare_title && g->prepare_title[0]       ? g->prepare_title
                        : g && g->rebuild_after_prepare && g->rebuild_game ? "Generate & rebuild\xE2\x80\xA6"
                        : cls == 1                                         ? "Prepare disc\xE2\x80\xA6"
                                                                           : "Convert raw dump\xE2\x80\xA6";
    // With offer_generate the button works on the medium chosen above and waits until it is
    // usable. Without it the button opens a picker of its own, and the picked path goes straight
    // to the job without becoming the selected medium.
    if (g && g->offer_generate) {
        const bool bios_blocks = launcher_model_setup_bios_blocks_generate(m) != 0;
        const bool enabled = media_chosen(m) && std::strcmp(m->rom_size_text, "--") != 0 && !bios_blocks;
        if (gated_button(label, ImVec2(240, 32), enabled, "setup_generate"))
            launcher_model_start_prepare_disc(m, m->rom_path);
        if (!enabled) {
            char tip[96];
            std::snprintf(tip, sizeof tip, "Select a verified %s first", noun_of(m));
            // If both the BIOS and the medium are missing, the tooltip names the BIOS.
            tip_when_hovered(bios_blocks ? "Select a PlayStation BIOS first" : tip);
        }
    } else if (ImGui::Button(label, ImVec2(240, 32))) {
        PickRequest r;
        r.title = cls == 1 ? "Select disc (.cue/.bin/.car)" : "Select raw disc dump to convert";
        if (cls == 1)
            r.patterns.assign(std::begin(kPsxDiscPatterns), std::end(kPsxDiscPatterns));
        else
            r.patterns.assign(std::begin(kRawDumpPatterns), std::end(kRawDumpPatterns));
        r.description = cls == 1 ? "PlayStation disc (.cue/.bin/.car)" : "Disc dump";
        r.in_wizard = true;
        r.on_pick = [m](const char* path) {
            // A pick answered in a later frame starts the job outside this function;
            // draw_setup_wizard_modal then sees the running job and draws the progress modal.
            if (path) launcher_model_start_prepare_disc(m, path);
        };
        ui_pick(m, std::move(r));
    }
    // Checked once for both branches. On true the popup has been ended, and media_page must return
    // without drawing more.
    return switched_to_progress(m, theme);
}

// Returns true when the popup was already ended.
bool media_page(LauncherModel* m, const LauncherTheme* theme) {
    // Stacks the heading, the BIOS section, the medium and the generate step, then a footer that
    // fits the state. The flags are read once at the top, so heading and footer judge the same
    // state even if a click changes the model in between.
    const LauncherTheme& t = th(theme);
    const int cls = setup_platform_class(m->platform_name);
    const bool u = launcher_model_setup_media_confirm_only(m) != 0;
    const bool v = launcher_model_setup_needs_bios_regen(m) != 0;
    const bool gen = host_prepares(m);
    heading_block(m, t, cls, u, v);
    if (m->title_uses_bios) bios_section(m, t, cls);
    const int step = m->title_uses_bios ? 2 : 1;
    // More than one disc leads to the table; a count of 0 or 1 uses the single-file section.
    if (launcher_model_disc_count(m) > 1)
        discs_section(m, t, step);
    else
        one_medium_section(m, t, cls, step);
    // Skipped while the files just need confirming, because the build is then already there. The
    // early return matters: the popup no longer exists at that point.
    if (!u && gen && generate_step(m, theme, cls)) return true;
    status_and_error(m, t);
    if (m->offer_toolchain) {
        if (ImGui::Button("Back", ImVec2(100, 34))) {
            // Step 0 is what sends the next frame to toolchain_page. Clearing the skip flag lets
            // an update skipped earlier be offered there again, and clearing both texts keeps
            // messages of this page from appearing on that one.
            m->setup_step = 0;
            m->toolchain_update_skipped = false;
            m->job_status_text[0] = m->setup_error_text[0] = 0;
        }
        item_trace("setup_back", true);
        ImGui::SameLine();
    }
    // A rebuild button is placed in the footer just when the generate step was not drawn above.
    // With v set, u clear and a host that prepares media, that step already has the button and the
    // footer falls through to the next cases.
    if (v && (u || !gen)) {
        // Null means nothing stands in the way. The same pointer enables the button and feeds its
        // tooltip, so a disabled button has a reason to show.
        const char* blocker = launcher_model_setup_bios_regen_blocker(m);
        const char* label =
            launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m) : "Generate & rebuild";
        if (gated_button(label, ImVec2(220, 34), blocker == nullptr, "setup_regen"))
            launcher_model_setup_start_bios_regen(m);
        tip_when_hovered(blocker);
        if (openbios_offered(m)) {
            ImGui::SameLine();
            if (ImGui::Button("Use OpenBIOS", ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
            tip_when_hovered("Play now with the bundled OpenBIOS (no rebuild).");
        }
        ImGui::SameLine();
        // Comes after the OpenBIOS button, so a job started by either click is noticed before Quit
        // is drawn into a popup that is due to end.
        if (switched_to_progress(m, theme)) return true;
    } else if (m->setup_requires_build) {
        if (launcher_model_can_finish_setup(m) && m->outcome != 3) {
            launcher_model_finish_setup(m);
            ImGui::CloseCurrentPopup();
        }
    } else {
        char label[64];
        if (u)
            std::snprintf(label, sizeof label, m->title_uses_bios ? "Confirm BIOS and %s" : "Confirm %s", noun_of(m));
        else
            std::snprintf(label, sizeof label, "%s", "Continue to launcher");
        // Whether setup can finish is the model's decision, while the reason comes from
        // setup_finish_blocker. A new condition in the model needs a matching line there, or the
        // disabled button shows no explanation.
        const bool can = launcher_model_can_finish_setup(m) != 0;
        if (gated_button(label, ImVec2(220, 34), can, "setup_finish")) {
            launcher_model_finish_setup(m);
            // This just marks the popup as closed. The page goes on and returns false, so
            // draw_setup_wizard_modal still pops the wrap position and ends the popup.
            ImGui::CloseCurrentPopup();
        }
        if (!can) tip_when_hovered(setup_finish_blocker(m));
        ImGui::SameLine();
    }
    if (ImGui::Button("Quit", ImVec2(100, 34))) m->outcome = 2;
    item_trace("setup_quit", true);
    // Has to come last: it scrolls to the current cursor position and sets it at the lower edge,
    // which brings the footer and the message above it into view when the page is taller than the
    // popup.
    if (launcher_model_setup_error_reveal(m)) ImGui::SetScrollHereY(1.0f);
    return false;
}

void progress_modal(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& t = th(theme);
    // Repeated in each frame that draws the modal, so no flag is needed to remember that it was
    // opened. Both callers reach this outside the wizard's popup, which keeps the popup id the
    // same from either path.
    ImGui::OpenPopup("Setup progress");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // A fixed width and a height of 0, which ImGui fits to the content.
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    if (!ImGui::BeginPopupModal("Setup progress", nullptr,
                                ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_AlwaysAutoResize))
        return;
    item_trace("setup_progress", true);
    // The running job's title comes first, then the game's title for preparing media, then a plain
    // word.
    const char* title = m->job_title[0]                                                  ? m->job_title
                        : m->game && m->game->prepare_title && m->game->prepare_title[0] ? m->game->prepare_title
                                                                                         : "Setup";
    ImGui::TextColored(th_vec(t.accent), "%s", title);
    char wait[256];
    std::snprintf(wait, sizeof wait, "Please wait \xE2\x80\x94 %s is working. Do not close this window.", title_of(m));
    wrapped(t.text_dim, wait);
    ImGui::Dummy(ImVec2(0, 14));
    const char* status = m->job_status_text[0] ? m->job_status_text : "Working\xE2\x80\xA6";
    // The colour is chosen from the wording: a status that begins with WARNING, or holds one of
    // the two phrases anywhere, is drawn as a warning. A job that rewords such a message changes
    // its colour too.
    const bool warning =
        std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") || std::strstr(status, "DO NOT");
    // Room for two lines, with one pixel to spare for rounding. At a line height of 16 the limit
    // is 33.
    const float limit = 2.f * ImGui::GetTextLineHeight() + 1.f;
    const float top = ImGui::GetCursorPosY();
    char shown[260];
    setup_fit_status(status, ImGui::GetContentRegionAvail().x, limit, shown, sizeof shown);
    wrapped(warning ? t.warning : t.accent, shown);
    item_trace(warning ? "setup_status_warn" : "setup_status", true);
    // The cursor moves to the same place whether the status took one line or two, so the bar below
    // does not jump while messages change.
    ImGui::SetCursorPosY(top + limit);
    ImGui::Dummy(ImVec2(0, 8));
    // A negative progress means the amount is not known, and the pulse value is drawn instead.
    dui_progress_bar(m->job_progress >= 0.f ? m->job_progress : m->job_pulse, ImVec2(-1.f, 14.f), ImGui::GetTime());
    if (m->setup_error_text[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        wrapped(t.warning, m->setup_error_text);
    }
    ImGui::EndPopup();
}

}  // namespace

// Looks for word inside text, ignoring ASCII case. The text is tested first, so an empty text
// gives false even with an empty word, while an empty word is found in any text that is not empty.
bool setup_plat_contains_ci(const char* text, const char* word) {
    if (!text || !text[0]) return false;
    if (!word || !word[0]) return true;
    for (const char* s = text; *s; ++s) {
        size_t i = 0;
        while (word[i] && s[i] && fold(s[i]) == fold(word[i])) ++i;
        // Reaching the end of word means all of it matched from this start. "Sony PSX" matches
        // "psx" at the sixth character; a text that ends early stops the inner loop with word
        // unfinished.
        if (!word[i]) return true;
    }
    return false;
}

// Turns the free platform name into the class number the pages use: 1 for PlayStation, 2 for Game
// Boy Advance, 3 for Super Nintendo and 0 for the rest, null included. "Game Boy Color" gives 0,
// since the full name of the Advance is looked for.
int setup_platform_class(const char* p) {
    if (!p) return 0;
    if (setup_plat_contains_ci(p, "PLAYSTATION") || setup_plat_contains_ci(p, "PSX") ||
        setup_plat_contains_ci(p, "PS1"))
        return 1;
    if (setup_plat_contains_ci(p, "GAME BOY ADVANCE") || setup_plat_contains_ci(p, "GBA")) return 2;
    if (setup_plat_contains_ci(p, "SUPER NINTENDO") || setup_plat_contains_ci(p, "SNES")) return 3;
    return 0;
}

// Returns the first reason that applies, in the order the user can deal with them, or null when
// none does. A null model gives null as well. One of the texts lives in a static buffer that the
// next call may overwrite, so the result is meant for use at once.
const char* setup_finish_blocker(const LauncherModel* m) {
    if (!m) return nullptr;
    if (!media_chosen(m)) {
        static char text[64];
        std::snprintf(text, sizeof text, "Select a %s first", noun_of(m));
        return text;
    }
    if (m->job_running) return "Wait for the current job to finish";
    // Tested before the plain BIOS check, so a BIOS that needs preparing or a rebuild gets the
    // message that names the step, not the general one.
    if (m->title_uses_bios && m->bios_needs_prepare) {
        const bool prep = launcher_model_bios_prepare_available(m) != 0;
        if (openbios_offered(m))
            return prep ? "Prepare this BIOS first, or switch to OpenBIOS"
                        : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
        return prep ? "Prepare this BIOS first" : "Generate & rebuild with this BIOS first";
    }
    if (m->title_uses_bios && !m->bios_ok) return "BIOS check required";
    if (disc_system(m) && m->disc_status == 3) return "Disc mount / track layout not accepted";
    return nullptr;
}

// Copies text to out, or the longest beginning that fits max_height with an ellipsis added, found
// by halving the range. The text must not be null. Nothing is written when out is null or has no
// room.
void setup_fit_status(const char* text, float wrap_width, float max_height, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    const size_t len = std::strlen(text);
    auto height = [&](const char* s, const char* e) { return ImGui::CalcTextSize(s, e, false, wrap_width).y; };
    // Text that fits is copied without an ellipsis. snprintf still cuts it to out_size and ends it
    // with a zero.
    if (height(text, text + len) <= max_height) {
        std::snprintf(out, out_size, "%s", text);
        return;
    }
    // lo is the longest length known to fit, or 0 before one was found; hi is the longest still
    // possible. Both count bytes, not characters.
    size_t lo = 0, hi = len;
    char trial[1024];
    for (;;) {
        // Rounded up so that a range of one still moves: with lo 6 and hi 7 it tries 7, where
        // rounding down would try 6 for ever. For 10 bytes of which 6 fit, the tries are 5, 8, 6
        // and 7.
        size_t mid = (lo + hi + 1) / 2;
        while (mid > lo && (static_cast<unsigned char>(text[mid]) & 0xC0) == 0x80) --mid;
        // The line above steps back over UTF-8 continuation bytes so that a character is not cut
        // in half. If that leads back to lo, there is nothing longer to try.
        if (mid <= lo) break;
        // The ellipsis is measured along with the text, because it can itself push the last word
        // onto another line.
        std::snprintf(trial, sizeof trial, "%.*s\xE2\x80\xA6", int(mid), text);
        if (height(trial, nullptr) <= max_height)
            lo = mid;
        else
            hi = mid - 1;
    }
    // With lo still 0 the result is the ellipsis alone.
    std::snprintf(out, out_size, "%.*s\xE2\x80\xA6", int(lo), text);
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* theme) {
    if (!m) return;
    // A running job keeps the function going even when setup is closed or not offered, so its
    // progress is shown in those cases too.
    if (!(m->offer_setup && m->setup_open) && !m->job_running) return;
    // Polled before the state is looked at again, since taking in a job's result may clear
    // job_running or change setup_open. The test below therefore repeats part of the one above.
    launcher_model_poll_prepare_disc(m);
    if (!m->setup_open || m->job_running) {
        if (m->job_running) progress_modal(m, theme);
        return;
    }
    const bool browsing = g_picker.open && g_picker.in_wizard;
    // It cannot be dismissed: opened again whenever it is not open. One id under either title.
    const char* title = m->setup_disc_gone ? "Disc not found###setup" : "First-run setup###setup";
    // Asked by the id part after ###, which does not change with the title, so swapping titles
    // does not open a second popup.
    if (!ImGui::IsPopupOpen("###setup")) ImGui::OpenPopup(title);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // Wider while the file browser is shown inside the popup. The height is fitted to the content,
    // up to the limit set next; beyond that the popup scrolls.
    ImGui::SetNextWindowSize(ImVec2(browsing ? 720.f : 640.f, 0.f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, 0.92f * vp->WorkSize.y));
    // When this returns false ImGui has begun nothing, so neither the wrap position nor the popup
    // may be ended. The null argument leaves the title bar without a close button.
    if (!ImGui::BeginPopupModal(title, nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove))
        return;
    item_trace("setup_wizard", true);
    // Sets the wrap edge for the pages' running text. It is popped either at the end of this
    // function or in switched_to_progress, once per push.
    ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x);
    bool ended = false;
    if (browsing)
        draw_builtin_rom_picker_contents(m, theme, true);
    else if (m->offer_toolchain && m->setup_step == 0)
        ended = toolchain_page(m, theme);
    else
        ended = media_page(m, theme);
    // The page has already popped the wrap position and ended the popup; doing so again would end
    // a window that is not ours.
    if (ended) return;
    ImGui::PopTextWrapPos();
    ImGui::EndPopup();
}
