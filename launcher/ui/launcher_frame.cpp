/*
 * Draws one frame of the launcher window: a title header with navigation buttons, the current page
 * and a footer. The integer m->view decides which page appears, and buttons, the cancel key and
 * netplay callbacks change it through launcher_model_set_view. draw_ui is the entry point and must
 * run inside an open Dear ImGui frame. It first lets the netplay state move the view, then draws
 * the header, then hands the body to the page for m->view, so the order of those steps matters.
 * Apart from the sign-in timer, the state kept between frames lives in the model or in globals
 * shared with other launcher code.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/contracts/launcher_netplay_table.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/netplay_pages.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/emoji_text.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/nav_assist.h"
#include "launcher/ui/launcher_assets.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_commit_job.h"

namespace {

constexpr float kTopW = 110.f, kTopH = 34.f, kGap = 6.f;

// ImGui time at which the sign-in page first saw the waiting state, or the time of the last retry.
// 0.0 means that no wait is being timed.
double s_signin_waiting_since = 0.0;

// Places a fixed-size header button at a screen position and reports its click. A disabled button
// is still drawn and traced, so the row keeps its layout, but it can never return true.
bool top_button(const char* trace, const char* label, float x, float y, bool enabled = true) {
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(launcher_i18n_text(label), ImVec2(kTopW, kTopH));
    if (!enabled) ImGui::EndDisabled();
    item_trace(trace, enabled);
    return clicked && enabled;
}

// Keeps the page in step with lobby membership, which can change without a click here. Joining
// forces view 7, and losing the lobby while on view 7 falls back to view 3. With no callback table
// the answer is "not in a lobby"; with a table that lacks in_lobby, m->lan_lobby decides instead.
void lobby_follow_up(LauncherModel* m) {
    if (!m->netplay_available) return;
    const DravikLauncherCNetplayCallbacks* np = m->netplay;
    const bool in_lobby = np ? (np->in_lobby ? np->in_lobby(np->user) != 0 : m->lan_lobby) : false;
    if (in_lobby && m->view != 7) {
        g_lobby_settings_synced = false;
        launcher_model_set_view(m, 7);
    } else if (!in_lobby && m->view == 7) {
        // These flags belong to the lobby just left. Left set, lan_lobby would send a table
        // without in_lobby straight back to view 7 on the next frame.
        m->lan_lobby = false;
        m->np_settings_open = false;
        m->np_mods_open = false;
        g_lobby_settings_synced = false;
        launcher_model_set_view(m, 3);
        m->netplay_list_requested = false;
    }
}

// The sentence a lobby match ended with, when no room is there to show it: the dashboard shows it
// until the player opens another page.
void match_end_follow_up(LauncherModel* m) {
    const DravikLauncherCNetplayCallbacks* np = m->netplay_available ? m->netplay : nullptr;
    if (np && np->take_match_end && np->take_match_end(np->user, m->match_end_note, sizeof m->match_end_note)) {
        std::fprintf(stderr, "[launcher] match end: %s\n", m->match_end_note);
        std::fflush(stderr);
    }
    // Runs on every frame spent away from the dashboard, after the take above, so a note taken
    // while another view is current is logged and then emptied in the same frame.
    if (m->view != 0) m->match_end_note[0] = '\0';
}

// Escape or the pad's Circle goes back as the Back button does, unless a dialog, a text field, a
// key capture or a card the focus is inside takes it.
bool cancel_goes_back(const LauncherModel* m) {
    // While a key, pad or camera capture is running, the press belongs to the capture, so it must
    // not also change the page.
    if (m->hotkey_capture || m->capture_active || m->camera_capture) return false;
    // A nonzero ActiveId means some widget is in use, such as a text field being edited. It is
    // read from the internal context, which is why imgui_internal.h is included.
    if (GImGui->ActiveId != 0 || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return false;
    if (nav_assist_back_leaves_card()) return false;
    // A menu closed by this cancel before the page is drawn had it.
    if (dialog_cancel_popup_on_top()) return false;
    // Key repeat is off, so holding Escape goes back one page and does not run on through several.
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) ||
           ImGui::IsNavInputTest(ImGuiNavInput_Cancel, ImGuiInputReadMode_Pressed);
}

// Draws the right end of the header for the current view and handles its navigation. The dashboard
// gets a row of page buttons, the lobby gets a plain label, and the other views get a Back button.
void top_right(LauncherModel* m, const LauncherTheme& t, float right, float top) {
    const DravikLauncherCGameInfo* game = m->game;
    const bool assist = game && game->offer_assist_tools;
    const bool credits = game && game->credits_text && game->credits_text[0];
    if (m->view == 0) {
        // Counts the buttons first so the row can end exactly at right. With mods and assist but
        // no credits, n is 3 and the row is 2 * 6 + 3 * 110 = 342 wide, putting Settings at right
        // - 342, Mods at right - 226 and Assist Tools at right - 110. A new button must be added
        // to this count as well as drawn below.
        const int n = 2 - (m->mod_provider ? 0 : 1) + (assist ? 1 : 0) + (credits ? 1 : 0);
        float x = right - (float(n - 1) * kGap + float(n) * kTopW);
        if (top_button("settings", "Settings", x, top)) launcher_model_set_view(m, 1);
        x += kTopW + kGap;
        if (m->mod_provider) {
            const bool can = launcher_model_can_open_mods(m) != 0;
            if (top_button("mods", "Mods", x, top, can)) launcher_model_set_view(m, 4);
            if (!can && dui_item_hovered_for(0.f)) dui_tooltip("Please select a valid game disc first.");
            x += kTopW + kGap;
        }
        if (assist) {
            if (top_button("assist_tools", "Assist Tools", x, top)) launcher_model_set_view(m, 5);
            x += kTopW + kGap;
        }
        if (credits && top_button("credits", "Credits", x, top)) launcher_model_set_view(m, 6);
        return;
    }
    if ((m->view == 3 || m->view == 8) && m->netplay_available) {
        // Leaves room for the Back button drawn further down: the name button starts at right -
        // 286, is 170 wide and ends 6 pixels before Back.
        ImGui::SetCursorScreenPos(ImVec2(right - kTopW - 170.f - kGap, top));
        const char* name = np_effective_name(m);
        char label[96];
        emoji_display(name && *name ? name : launcher_i18n_text("Set player name"), label, sizeof label);
        if (ImGui::Button(label, ImVec2(170, kTopH))) np_open_name_modal(m);
        item_trace("player_name", true);
    }
    // Returns before the Back button and the cancel check, so neither of them leaves the lobby
    // from here.
    if (m->view == 7) {
        const char* text = m->mod_provider ? "Mods: vanilla match" : launcher_i18n_text("LOBBY");
        const float lh = ImGui::GetTextLineHeight();
        const float tw = ImGui::CalcTextSize(text).x;
        ImGui::SetCursorScreenPos(ImVec2(right - tw, top + (kTopH - lh) * 0.5f));
        ImGui::TextColored(th_vec(t.highlight), "%s", text);
        return;
    }
    // The button comes first in the condition so that it is drawn every frame; the cancel test
    // runs only when it was not clicked. Views 3 and 9 return to view 8, the netplay mode page,
    // and the rest return to the dashboard.
    if (top_button("back", "< Back", right - kTopW, top) || cancel_goes_back(m))
        launcher_model_set_view(m, m->view == 3 || m->view == 9 ? 8 : 0);
}

// Draws the glowing line under the header. Draw list calls do not move the layout cursor, so the
// Dummy items before and after are what reserve the space.
void accent_rule(const LauncherTheme& t) {
    ImGui::Dummy(ImVec2(0, 8));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 l = th_u32(t.highlight, 0.9f), r = th_u32(t.highlight, 0.15f);
    // Colours go clockwise from the upper left corner, so l, r, r, l fades the line from left to
    // right.
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2.f), l, r, r, l);
    // Stacks three translucent rounded boxes over the left half, largest first. At g = 3 the box
    // reaches 6 pixels out at about 0.017 alpha, and at g = 1 it reaches 2 pixels at 0.05, so the
    // overlap is strongest next to the line.
    for (int g = 3; g >= 1; --g) {
        const float k = 2.f * float(g);
        dl->AddRectFilled(ImVec2(p.x - k, p.y - k), ImVec2(p.x + w * 0.5f + k, p.y + 2.f + k),
                          th_u32(t.highlight, float(4 - g) * 0.05f / 3.f), k);
    }
    ImGui::Dummy(ImVec2(0, 12));
}

void assist_page(LauncherModel* m, const LauncherTheme& t) {
    ImGui::BeginChild("assist_tools_page", ImVec2(0, 0), false);
    eyebrow_tracked(launcher_i18n_text("ASSIST TOOLS / CHEATS"));
    // The checkbox needs a real bool, so the setting is copied out and written back only when the
    // user toggles it.
    bool on = m->settings.assist_enabled != 0;
    if (ImGui::Checkbox(launcher_i18n_text("Enable Assist Tools / Cheats"), &on)) m->settings.assist_enabled = on;
    ImGui::Dummy(ImVec2(0, 6));
    const char* note = m->game && m->game->assist_note ? m->game->assist_note : nullptr;
    ImGui::PushTextWrapPos(0.f);
    ImGui::TextColored(th_vec(t.text_dim), "%s",
                       note && *note ? note
                                     : "This optional host mode enables game-specific convenience features. The game "
                                       "window should disclose when it is active.");
    ImGui::PopTextWrapPos();
    // The slider appears only when the range holds more than one speed, so a minimum equal to the
    // maximum hides it, and only while the toggle setting is below 2.
    if (m->fast_forward_min < m->fast_forward_max && m->settings.fast_forward_toggle < 2) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextColored(th_vec(t.highlight), "%s", launcher_i18n_text("FAST-FORWARD SPEED"));
        ImGui::TextColored(th_vec(t.text_dim), "Target emulation speed while Fast-forward is held or latched.");
        ImGui::SetNextItemWidth(360.f);
        int v = m->settings.fast_forward_speed;
        if (ImGui::SliderInt("##assist_fast_forward_speed", &v, m->fast_forward_min, m->fast_forward_max, "%dx"))
            m->settings.fast_forward_speed = v;
    }
    ImGui::EndChild();
}

// Also serves as the default page in body. The text is passed as an argument to "%s", so percent
// signs in it print as they are.
void credits_page(LauncherModel* m, const LauncherTheme& t) {
    ImGui::BeginChild("credits_page", ImVec2(0, 0), false);
    eyebrow_tracked(launcher_i18n_text("CREDITS"));
    const char* text = m->game && m->game->credits_text && m->game->credits_text[0]
                           ? m->game->credits_text
                           : "Credits have not been supplied for this title.";
    ImGui::PushTextWrapPos(0.f);
    ImGui::TextColored(th_vec(t.text), "%s", text);
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
}

// Runs the account sign-in as a small state machine driven by account_state: 1 is waiting, 2 is
// signed in, 3 may carry an error text, and anything else offers the sign-in button. Without
// callbacks the state stays 0, and the button is drawn but does nothing.
void signin_page(LauncherModel* m, const LauncherTheme& t) {
    const DravikLauncherCNetplayCallbacks* np = m->netplay_available ? m->netplay : nullptr;
    int state = 0;
    if (np) {
        // Pumped before the state is read, so a result that arrives during this call is acted on
        // in the same frame.
        if (np->pump) np->pump(np->user);
        state = np->account_state ? np->account_state(np->user) : 0;
        // Signed in: sets up the netplay page and leaves before drawing anything. body has already
        // chosen this page, so the body stays empty for this one frame.
        if (state == 2) {
            m->netplay_mode = 2;
            m->netplay_list_requested = false;
            std::snprintf(m->netplay_status, sizeof m->netplay_status, "Connecting to lobby server\xE2\x80\xA6");
            launcher_model_set_view(m, 3);
            return;
        }
    }
    ImGui::TextColored(th_vec(t.highlight), "SIGN IN");
    ImGui::Spacing();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 640.f);
    ImGui::TextColored(th_vec(t.text),
                       "Signing in with Discord gives you a name that is yours across sessions and devices, on this "
                       "server and any other that uses it.");
    ImGui::Spacing();
    ImGui::TextColored(th_vec(t.text_dim),
                       "Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back "
                       "and pick those to play without signing in.");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 16));
    if (state == 1) {
        // Only the first waiting frame starts the clock. If that was at 42.0 seconds, the retry
        // hint shows once the time passes 52.0.
        if (s_signin_waiting_since == 0.0) s_signin_waiting_since = ImGui::GetTime();
        ImGui::TextColored(th_vec(t.highlight), "Waiting for Discord\xE2\x80\xA6");
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 640.f);
        ImGui::TextColored(th_vec(t.text_dim),
                           "Finish signing in on the page that opened in your browser. This screen will move on by "
                           "itself.");
        ImGui::PopTextWrapPos();
        if (ImGui::GetTime() - s_signin_waiting_since > 10.0) {
            ImGui::Spacing();
            ImGui::TextColored(th_vec(t.text_dim),
                               "Still waiting. If the browser never opened, or you closed the page, start again:");
            ImGui::Spacing();
            if (ImGui::Button("Retry Discord Sign In", ImVec2(240, 36)) && np) {
                // Restarting the clock hides the hint and its button for another ten seconds.
                s_signin_waiting_since = ImGui::GetTime();
                if (np->account_login_begin) np->account_login_begin(np->user);
            }
        }
    } else {
        // Cleared whenever the state is not waiting, so the next attempt gets its full ten seconds
        // before the hint.
        s_signin_waiting_since = 0.0;
        if (ImGui::Button("Sign in with Discord", ImVec2(240, 40)) && np && np->account_login_begin)
            np->account_login_begin(np->user);
        const char* err = state == 3 && np && np->account_error ? np->account_error(np->user) : nullptr;
        if (err && *err) {
            ImGui::Spacing();
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 640.f);
            ImGui::TextColored(th_vec(t.warning), "%s", err);
            ImGui::PopTextWrapPos();
        }
    }
    ImGui::Dummy(ImVec2(0, 20));
    if (ImGui::Button("Back", ImVec2(120, 34))) launcher_model_set_view(m, 8);
}

// Maps m->view to its page. It takes the theme twice because the draw_* pages accept the original
// pointer, which may be null, while the local pages use the reference draw_ui has already
// resolved.
void body(LauncherModel* m, const LauncherTheme* theme, const LauncherTheme& t, int width) {
    switch (m->view) {
        case 0: draw_dashboard(m, theme, width); break;
        case 1: draw_settings(m, theme); break;
        case 2: draw_controller_page(m, theme); break;
        case 3: draw_netplay(m, theme); break;
        case 4:
            // The patch section and the mod list can share this page; the gap is added only when
            // the list follows.
            if (m->offer_rom_patch) {
                draw_rom_patch(m, theme);
                if (m->mod_provider) ImGui::Dummy(ImVec2(0, 8));
            }
            if (m->mod_provider) draw_mod_packages(m, theme);
            break;
        case 5: assist_page(m, t); break;
        case 7: draw_lobby(m, theme); break;
        case 8: draw_netplay_mode_page(m, theme); break;
        case 9: signin_page(m, t); break;
        default: credits_page(m, t); break;
    }
}

}  // namespace

// A null theme falls back to *g_th, so g_th must be set before such a call.
void draw_ui(LauncherModel* m, const LauncherTheme* theme, int width) {
    const LauncherTheme& t = theme ? *theme : *g_th;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    draw_crt_background(vp->Pos, vp->Size);
    // The window covers the whole viewport, so its background is made transparent to let the
    // backdrop show. Begin has used the colour by the time it is popped.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();

    // Both run before anything reads m->view for drawing, and the lobby check goes first because
    // the match note is kept or dropped according to the view.
    lobby_follow_up(m);
    match_end_follow_up(m);

    const float y0 = ImGui::GetCursorScreenPos().y;
    const char* version = dravik_launcher_get_game_version();
    const bool has_version = version && *version;
    if (g_brand.id && g_brand.width > 0) {
        const bool marked = m->profile && m->profile->brand_image && m->profile->brand_image[0] && g_brand.height > 0;
        const float box_h = marked ? 32.f : 33.f;
        // A profile's own brand image is scaled to 32 high and capped at 130 wide. A 256 by 128
        // image gets a box 64 wide, while a 1000 by 100 one would need 320 and is cut to 130.
        const float box_w = marked ? std::min(130.f, float(g_brand.width) * 32.f / float(g_brand.height)) : 44.f;
        const float lh = ImGui::GetTextLineHeight();
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        const float block = lh * 1.55f + spacing + lh + (has_version ? lh + spacing : 0.f);
        // Height the image takes once fitted in its box, used to centre it against the text block.
        // The 1000 by 100 image is limited by width to 0.13 scale, so it is 13 high.
        const float drawn = g_brand.height > 0 ? std::min(box_w / float(g_brand.width), box_h / float(g_brand.height)) *
                                                     float(g_brand.height)
                                               : box_h;
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y0 + (block - drawn) * 0.5f));
        image_fit(g_brand, box_w, box_h);
        ImGui::SameLine(0.f, 12.f);
        // Returns to the top line, since the image was lowered to centre it and the title must
        // still start at y0.
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y0));
    }
    // Grouping keeps the wordmark and version lined up under the title, to the right of the image,
    // and makes the cursor afterwards fall below the whole block.
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    char shown_title[256];
    emoji_display(m->title ? m->title : "(null)", shown_title, sizeof shown_title);
    ImGui::TextColored(th_vec(t.text), "%s", shown_title);
    ImGui::SetWindowFontScale(1.f);
    if (g_wordmark.id && g_wordmark.width > 0) {
        ImGui::Dummy(ImVec2(0, 2));
        image_fit(g_wordmark, 240.f, 20.f);
    }
    if (has_version) {
        ImGui::PushTextWrapPos(0.f);
        ImGui::TextColored(th_vec(t.text_dim), "Version %s", version);
        ImGui::PopTextWrapPos();
    }
    ImGui::EndGroup();
    // Saved because the header region is laid back over this same area; the cursor is restored to
    // it once the buttons are drawn.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // The header, the body and the footer are flattened regions of their own: Dear ImGui 1.86 prefers
    // any item of the window that holds the cursor to every flattened one, so with the header's
    // and the footer's buttons in the window itself the arrows would never reach the page.
    const float left = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMin().x;
    ImGui::SetCursorScreenPos(ImVec2(left, y0));
    // The height is kept at 1 or more because a zero size tells an ImGui child to fill the
    // remaining space. Each begin_container here is closed by EndChild and then one PopStyleColor,
    // in that order.
    begin_container("header", ImVec2(right - left, std::max(1.f, after.y - y0)),
                    nav_assist_region_flags("header", kNavHeader) | ImGuiWindowFlags_NoScrollbar |
                        ImGuiWindowFlags_NoScrollWithMouse);
    top_right(m, t, right, y0 + 6.f);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::SetCursorScreenPos(after);

    accent_rule(t);

    // Flattened: the d-pad walks straight into the page's widgets instead of stopping on the region.
    begin_container("body", ImVec2(0, std::max(80.f, ImGui::GetContentRegionAvail().y - 92.f)),
                    nav_assist_region_flags("body", kNavBody));
    nav_assist_region_begun(kNavBody);
    body(m, theme, t, width);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    // Takes whatever the body left. With 600 pixels available the body uses 508 and keeps 92 back
    // for the footer and spacing; with 150 it holds at its minimum of 80.
    begin_container("footer", ImVec2(0, 0),
                    nav_assist_region_flags("footer", kNavFooter) | ImGuiWindowFlags_NoScrollbar |
                        ImGuiWindowFlags_NoScrollWithMouse);
    draw_footer(m, theme);
    ImGui::EndChild();
    ImGui::PopStyleColor();

    // The setup wizard and the modals are held back while a launch commit job is active. The
    // pointer is tested first because it may be null.
    if (!(s_launch_commit && s_launch_commit->job.active)) {
        draw_setup_wizard_modal(m, theme);
        draw_top_level_modals(m, theme);
    }
    ImGui::End();
}
