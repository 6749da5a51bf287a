// The lobby room as one record per frame, the seat tables' rows with their drag-and-drop moves,
// the P2 memory-card badge, the kick button, and the lobby mods' missing files.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/emoji_text.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_feature_switch.h"
#include "launcher/ui/netplay_pages.h"

namespace {

// Signature of the missing-file set the popup last reacted to. It outlives "Later", so the same
// set does not open the popup again on the next frame.
std::string s_lobby_files_seen;
bool s_lobby_files_open = false;

// Calls an optional callback with the table's user pointer. A null slot yields the fallback, so
// callers pick a fallback that means "feature absent", such as 0 members, or 1 for guest cards
// being allowed.
int call_int(const DravikLauncherCNetplayCallbacks* np, int (*slot)(void*), int fallback) {
    return slot ? slot(np->user) : fallback;
}

// Cuts text at sep and drops empty pieces: "a;;b;" with ';' gives "a" and "b". Null text gives an
// empty list, so callers can pass an unset list straight in.
std::vector<std::string> split(const char* text, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == sep) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += *c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// What a member still lacks for the lobby's mods. The table's member record carries no such
// report, so every member counts as unknown and the plain ready flag decides.
struct MemberNeeds {
    bool known = false;
    int mods = 0;
    int files = 0;
    const char* list = "";
};

MemberNeeds needs_of(const DravikLauncherCNetplayMember&) { return MemberNeeds{}; }

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// Picks the status cell's words and colour by first match: host, then spectator, then missing mods
// or files, then link state, then readiness. The colour comes back as a pointer to the function's
// one static, which the next call overwrites, so use it before asking about another member. The
// returned text is a string literal, and the change log in draw_lobby_seat_row relies on that when
// it compares pointers.
const char* status_text(const DravikLauncherCNetplayMember& mem, bool spectator_table, const ImVec4** colour,
                        const LauncherTheme& t) {
    static ImVec4 c;
    if (mem.is_host) {
        c = th_vec(t.success);
        *colour = &c;
        return "Host";
    }
    if (spectator_table) {
        c = th_vec(t.text_dim);
        *colour = &c;
        return "Watching";
    }
    if (needs_of(mem).known) {
        // The comma expression sets the static colour, hands out its address and then yields the
        // literal, which is what gets returned.
        if (needs_of(mem).mods > 0) return c = th_vec(t.warning), *colour = &c, "Needs mods";
        if (needs_of(mem).files > 0) return c = th_vec(t.warning), *colour = &c, "Needs files";
    }
    // In the room but the match's own link is not up yet: PLAY would be refused.
    if (mem.ready && mem.link_state == 1) return c = th_vec(t.warning), *colour = &c, "Connecting\xE2\x80\xA6";
    if (mem.ready && mem.link_state == 3) return c = th_vec(t.warning), *colour = &c, "No network path";
    // Link states other than 1 and 3 end up here, including 0, so a ready member without a link
    // report reads as connected.
    if (mem.ready) return c = th_vec(t.success), *colour = &c, "Connected";
    return c = th_vec(t.warning), *colour = &c, "Not ready";
}

// Draws the card icon beside P2's name and turns a click into a callback. P2's own launcher
// toggles its offer, while the host toggles the permission for guest cards. The caller must have
// checked memcard_offer_set, because the local branch calls it without a test.
void memcard_badge(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np,
                   const DravikLauncherCNetplayMember& p2, bool is_host) {
    // A table without the getter counts as allowing guest cards, matching the fallback of 1.
    const bool guests_allowed = !np->guest_memcard_get || call_int(np, np->guest_memcard_get, 1) != 0;
    const bool offered = p2.memcard_offer_known && p2.has_card;
    // The card counts as in only when P2 has one, P2 shares it and the host permits it.
    // Withdrawing any of the three turns the badge off.
    const bool in = offered && p2.share_card && guests_allowed;
    const bool local = p2.is_local != 0;
    bool clickable = false;
    // P2 can click whenever there is a card to offer. The host can click to lift a ban, or to
    // impose one once P2 shares a card; with guests allowed and nothing shared there is nothing
    // for the host to switch.
    if (local && offered)
        clickable = true;
    else if (is_host)
        clickable = offered ? (!guests_allowed || p2.share_card) : !guests_allowed;
    ImGui::SameLine(0.f, 10.f);
    const ImVec2 size(26.f, 18.f);
    // Centres the 18 px icon on the text line: a 20 px line moves it down by 1, a 16 px line moves
    // it up by 1.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (ImGui::GetTextLineHeight() - size.y) * 0.5f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool pressed = ImGui::InvisibleButton("##p2_memcard", size);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImU32 col;
    // Three looks: heading colour when the card is in, text colours when it is offered or held
    // back by the host, and a half-faded tone when there is no card to speak of.
    if (in)
        col = th_u32(np_heading(t));
    else if (offered || (!guests_allowed && p2.memcard_offer_known))
        col = th_u32(hovered && clickable ? t.text : t.text_dim);
    else
        col = th_u32(np_faint_base(t), 0.5f);
    const ImVec2 q(p.x + size.x, p.y + size.y);
    if (in) dl->AddRectFilled(p, q, th_u32(np_heading(t), hovered ? 0.55f : 0.35f), size.y * 0.18f);
    dl->AddRect(p, q, col, size.y * 0.18f, 0, 1.5f);
    dl->AddLine(ImVec2(p.x + 5.f, p.y + 5.f), ImVec2(p.x + 14.f, p.y + 5.f), col, 1.5f);
    dl->AddLine(ImVec2(p.x + 5.f, p.y + 10.f), ImVec2(p.x + 20.f, p.y + 10.f), col, 1.5f);
    if (hovered && clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // InvisibleButton reports a press even when the badge is not clickable, so both are tested.
    // The local branch comes first: a host seated as P2 changes their own offer, not the guest
    // permission.
    if (pressed && clickable) {
        // Sends whether a card is present now together with the opposite of the current share
        // flag, so each click flips the offer.
        if (local)
            np->memcard_offer_set(np->user, lobby_local_has_card(m) ? 1 : 0,
                                                                   p2.share_card ? 0 : 1);
        else if (is_host && np->guest_memcard_set)
            np->guest_memcard_set(np->user, in ? 0 : 1);
    }
    // The rest only builds the tooltip, so a badge that is not hovered stops here.
    if (!hovered) return;
    char tip[512];
    const char* name = p2.display_name;
    if (in) {
        std::snprintf(tip, sizeof tip,
                      "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                      "match. The host's slot-2 card is not used.%s",
                      name, clickable ? "\nClick to turn it off." : "");
    } else if (guests_allowed) {
        // An unknown offer is tested before the others, since has_card and share_card say nothing
        // until the member has reported them.
        if (!p2.memcard_offer_known)
            std::snprintf(tip, sizeof tip, "%s's launcher cannot bring a memory card (older build).", name);
        else if (offered && local)
            std::snprintf(tip, sizeof tip, "%s",
                          "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (needed "
                          "for games like Vessendar where each\nplayer duels from their own card). Click to turn it "
                          "on.");
        else if (offered)
            std::snprintf(tip, sizeof tip, "%s has a memory card but has not offered it. Only %s can turn\nthat on.",
                          name, name);
        else if (local)
            std::snprintf(tip, sizeof tip, "%s",
                          "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the "
                          "match.");
        else
            std::snprintf(tip, sizeof tip, "%s has no slot-1 memory card to bring.", name);
    } else if (p2.memcard_offer_known) {
        std::snprintf(tip, sizeof tip,
                      "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                      "choices only.%s",
                      is_host ? "\nClick to allow P2's card." : "");
    } else {
        std::snprintf(tip, sizeof tip, "%s's launcher cannot bring a memory card (older build).", name);
    }
    dui_tooltip(tip);
}

// Fills the last column with a working boot button, or with a faded drawing of the same size whose
// tooltip says why it does nothing. For an empty row the caller still passes a record, so its
// fields are read only after occupied has been tested.
void kick_cell(const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np, const DravikLauncherCNetplayMember* mem,
               bool occupied, bool is_host, bool spectator_table, int slot) {
    // Centres the 34 px button in the column: with 60 px available it moves right by 13. max keeps
    // a narrower column from pushing it left, out of the cell. The 4 px added to y below leave
    // equal margins in the 42 px row.
    const float x = ImGui::GetCursorPosX() + std::max(0.f, (ImGui::GetContentRegionAvail().x - 34.f) * 0.5f);
    ImGui::SetCursorPosX(x);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.f);
    const char* boot = "\xF0\x9F\xA5\xBE";
    char shown[32];
    emoji_display(boot, shown, sizeof shown);
    const bool can = occupied && is_host && !mem->is_host && np->kick_member;
    char trace[24];
    std::snprintf(trace, sizeof trace, "lobby_kick_%d", slot);
    if (can) {
        // "##kick" is the same text in each row; the PushID(slot) in draw_lobby_seat_row is what
        // keeps the buttons apart.
        const bool pressed = ImGui::Button((std::string(shown) + "##kick").c_str(), ImVec2(34, 34));
        item_trace(trace, true);
        if (pressed) np->kick_member(np->user, slot);
        if (ImGui::IsItemHovered()) dui_tooltip("Kick player");
        return;
    }
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Dummy reserves the space and becomes the last item, which the hover test below needs; the
    // frame and boot are only painted over it.
    ImGui::Dummy(ImVec2(34, 34));
    item_trace(trace, false);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRect(p, ImVec2(p.x + 34, p.y + 34), th_u32(t.border), 4.f);
    const ImVec2 ts = ImGui::CalcTextSize(shown);
    // A colour sprite keeps its own colours and takes only the alpha, so the disabled colour is also
    // faded for the boot to read as unavailable.
    dl->AddText(ImVec2(p.x + (34 - ts.x) * 0.5f, p.y + (34 - ts.y) * 0.5f),
                ImGui::GetColorU32(ImGuiCol_TextDisabled, 0.35f), shown);
    if (ImGui::IsItemHovered()) {
        // The reasons run from general to specific. "Kick unavailable" remains for a host looking
        // at an occupied guest row when the table has no kick_member callback.
        const char* tip = !is_host                     ? "Only the host can kick"
                          : occupied && mem->is_host   ? "Cannot kick the host"
                          : occupied                   ? "Kick unavailable"
                          : spectator_table            ? "Open seat"
                                                       : "Open slot";
        dui_tooltip(tip);
    }
}

// Finds the table and row that hold a lobby-wide slot number. With views at base 0 (4 rows) and
// base 8 (2 rows), slot 9 fails the first (row 9) and matches the second as row 1. A slot outside
// all views returns null and leaves row unwritten.
const LobbySeatView* view_of_slot(const LobbySeatView* views, int count, int slot, int* row) {
    for (int v = 0; v < count; ++v) {
        const int r = slot - views[v].slot_base;
        if (r >= 0 && r < views[v].rows) {
            *row = r;
            return &views[v];
        }
    }
    return nullptr;
}

// Carries out a drop of source_slot on a row of view. Another member's row can be moved only by
// the host. One's own row becomes a host move, a seat request or a swap request, depending on who
// sits where and whether the room lets the host spectate. The seat callbacks return 0 on success,
// and a refusal goes to the netplay status line.
void handle_drop(LauncherModel* m, const DravikLauncherCNetplayCallbacks* np, const LobbySeatView& view, int row,
                 const LobbySeatView* views, int view_count, bool is_host, int source_slot) {
    int srow = 0;
    const LobbySeatView* sv = view_of_slot(views, view_count, source_slot, &srow);
    // The payload carries just a slot number, so one that matches no current row is ignored.
    if (!sv) return;
    const DravikLauncherCNetplayMember& src = sv->members[srow];
    const int target_slot = view.slot_base + row;
    const bool target_taken = view.present[row];
    const DravikLauncherCNetplayMember& dst = view.members[row];
    auto move = [&]() {
        if (np->move_member &&
            np->move_member(np->user, source_slot, target_slot) == 0)
            return;
        np_status_printf(m, "Could not move %s to %s%d.", src.display_name, view.prefix,
                      row + 1);
    };
    const bool host_can_spectate = np->host_can_spectate && call_int(np, np->host_can_spectate, 0) != 0;
    // Someone else's row: the host moves it directly, whether or not the target is taken, and for
    // a non-host the drop does nothing.
    if (!src.is_local) {
        if (is_host && source_slot != target_slot) move();
        return;
    }
    if (source_slot == target_slot) return;
    // The host's own move into or out of the spectator table goes through move_member when the
    // room permits a spectating host. Otherwise a drop on the spectator table is refused, while
    // one from there to a player seat falls through to the ordinary seat request.
    if (is_host && (sv->spectators || view.spectators)) {
        if (host_can_spectate && np->move_member) {
            move();
            return;
        }
        if (view.spectators) {
            np_put(m->netplay_status, "This room cannot run the match with the host in the spectator table.");
            return;
        }
    }
    // An open seat is requested outright. A missing callback and a refusal give the same message.
    if (!target_taken) {
        if (!np->seat_move_self ||
            np->seat_move_self(np->user, target_slot) != 0)
            np_status_printf(m,
                          "Could not move to %s%d (seat refused by the host).", view.prefix, row + 1);
        return;
    }
    // Swapping a spectator with the host would put the host in the spectator table, so it is
    // refused here under the same rule as the host's own move.
    if (!is_host && sv->spectators && dst.is_host && !host_can_spectate) {
        np_put(m->netplay_status, "This room cannot run the match with the host in the spectator table.");
        return;
    }
    if (!np->seat_swap_request) {
        np_status_printf(m, "%s%d is taken.", view.prefix, row + 1);
        return;
    }
    // A taken seat is only asked for: 0 means the request went out, not that the seats have
    // changed.
    if (np->seat_swap_request(np->user, target_slot) != 0)
        np_status_printf(m, "Could not ask %s to swap seats.", dst.display_name);
}

}  // namespace

// Tells whether this player can offer the slot-1 card (index 0). A card that has not been
// inspected yet counts as present, so the offer is withheld only once an inspection has found
// none.
bool lobby_local_has_card(const LauncherModel* m) {
    const bool enabled = m->settings.memcard_enabled[0] != 0;
    if (!enabled) return false;
    return !m->card_inspected[0] || m->card_present[0];
}

// Rebuilds the whole record from the callbacks, in an order that matters: the seat and spectator
// ranges come first because they decide where members go, and the counts are taken last from the
// filled seats. It also writes the reported room size back to the model.
void np_lobby_snapshot(LauncherModel* m, const DravikLauncherCNetplayCallbacks* np, LobbySnapshot* s) {
    *s = LobbySnapshot{};
    s->is_host = np->is_host && call_int(np, np->is_host, 0) != 0;
    const int count = call_int(np, np->member_count, 0);
    const int reported = call_int(np, np->lobby_max_slots, 0);
    // A reported size above 1 wins and is remembered uncapped, while the record holds at most 8
    // seats: a report of 12 stores 12 in room_players and gives seat_count 8.
    if (reported > 1) {
        m->room_players = reported;
        s->seat_count = std::min(reported, 8);
    } else {
        // Without a usable report, the remembered size or else the model's limit for the room type
        // is used. A result of 1 or less still gives 2 seats.
        const int base = m->room_players >= 1 ? m->room_players
                                              : launcher_model_netplay_room_max_players(m, m->lan_lobby ? 1 : 0);
        s->seat_count = base > 1 ? std::min(base, 8) : 2;
    }
    if (np->lobby_allow_spectators && call_int(np, np->lobby_allow_spectators, 0) != 0) {
        s->spectator_max = std::clamp(call_int(np, np->lobby_max_spectators, 0), 0, 4);
        s->spectator_slot_base =
            np->spectator_slot ? np->spectator_slot(np->user, 0) : 0;
        // Spectator slots need a base of at least 1. Without one the spectator table is switched
        // off, since its rows could not be told apart from player slots starting at 0.
        if (s->spectator_slot_base < 1) s->spectator_max = 0;
    }
    if (np->member_get) {
        auto get = np->member_get;
        // Members arrive in arbitrary order and are filed by their seat number, so one whose fetch
        // fails is skipped without shifting the others.
        for (int i = 0; i < count; ++i) {
            DravikLauncherCNetplayMember mem{};
            if (!get(np->user, i, &mem)) continue;
            const int slot = int(mem.seat);
            // A record without a display name is stored but does not count as an occupied seat.
            const bool present = mem.display_name[0] != 0;
            if (mem.spectator) {
                // Spectator slots become table rows by subtracting the base: with base 8 and a
                // maximum of 2, slot 9 lands in row 1 and slot 10 is dropped.
                const int idx = slot - s->spectator_slot_base;
                if (s->spectator_max > 0 && idx >= 0 && idx < s->spectator_max) {
                    s->spectators[idx] = mem;
                    s->spectator_present[idx] = present;
                }
            } else if (slot >= 0 && slot <= 7) {
                s->seats[slot] = mem;
                s->seat_present[slot] = present;
            }
        }
    }
    // Only the first seat_count seats are counted. A member in slot 5 of a 4-seat room is stored
    // above but adds nothing to seated or not_ready.
    for (int i = 0; i < s->seat_count; ++i) {
        if (!s->seat_present[i]) continue;
        ++s->seated;
        const DravikLauncherCNetplayMember& mem = s->seats[i];
        // The host counts as seated but is never counted as not ready.
        if (mem.is_host) continue;
        if (needs_of(mem).known && (mem.is_local || needs_of(mem).mods > 0)) {
            if (!(mem.ready && needs_of(mem).mods == 0)) ++s->not_ready;
        } else if (needs_of(mem).known && needs_of(mem).files > 0) {
            ++s->waiting_for_files;
            if (!mem.ready) ++s->not_ready;
        } else if (!mem.ready) {
            ++s->not_ready;
        }
    }
    // Uses the same list as the mod files popup, so this number matches the rows that popup shows.
    s->local_missing_files = int(lobby_local_missing_files(m, np).size());
    s->local_needs_game = !launcher_model_can_launch(m);
    // Considered only from 4 seats up. A lobby kind of 1 settles it; otherwise
    // link_cable_available decides, and with neither it keeps its default.
    if (s->seat_count > 3) {
        if (np->lobby_kind_get && call_int(np, np->lobby_kind_get, 0) == 1)
            s->ruv_ozod = true;
        else if (np->link_cable_available)
            s->ruv_ozod = call_int(np, np->link_cable_available, 0) != 0;
    }
}

// Draws one row of either seat table and handles its drag and drop. The row is first laid down as
// a full-width selectable that catches drops; the handle, texts and buttons are then placed over
// it, with each column's height measured from the saved cell position.
void draw_lobby_seat_row(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np,
                         const LobbySeatView& view, int row, const LobbySeatView* views, int view_count, bool is_host,
                         float line_height) {
    constexpr float kRowH = 42.f;
    const int slot = view.slot_base + row;
    const bool occupied = view.present[row];
    const DravikLauncherCNetplayMember& mem = view.members[row];
    // Slot numbers differ between the tables, so the repeated "##" labels below get distinct ids
    // in both.
    ImGui::PushID(slot);
    ImGui::TableNextRow(0, kRowH);
    ImGui::TableNextColumn();
    // Saved before the Selectable moves the cursor; the handle and the later columns are
    // positioned from it.
    const ImVec2 cell = ImGui::GetCursorPos();
    // AllowItemOverlap lets the handle and the kick button receive the mouse although this item
    // covers the entire row.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, kRowH));
    // Attaches to the item submitted last, so it has to follow the Selectable directly for the
    // whole row to accept a drop.
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* pl = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT")) {
            int source = 0;
            // The payload is the int slot written by the drag source below. Both sides must keep
            // the same type and size.
            std::memcpy(&source, pl->Data, sizeof source);
            handle_drop(m, np, view, row, views, view_count, is_host, source);
        }
        ImGui::EndDragDropTarget();
    }
    // A row can be dragged only if a drop could lead to a callback: one's own row needs a move,
    // seat or swap entry, another member's row needs the host and move_member.
    const bool draggable =
        occupied && (mem.is_local ? ((is_host && np->move_member) || np->seat_move_self || np->seat_swap_request)
                                  : (is_host && np->move_member != nullptr));
    // Goes back to the row's start so that the handle lies over the Selectable instead of below
    // it.
    ImGui::SetCursorPos(cell);
    const ImVec2 hp = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(30, kRowH));
    {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 col = draggable ? th_u32(t.text_dim) : th_u32(np_faint_base(t), 0.5f);
        const float cx = hp.x + 8.f, cy = hp.y + kRowH * 0.5f;
        for (int k = -1; k <= 1; ++k) dl->AddLine(ImVec2(cx, cy + 4.f * k), ImVec2(cx + 14.f, cy + 4.f * k), col, 1.5f);
    }
    if (draggable) {
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::BeginDragDropSource()) {
            ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &slot, sizeof slot);
            ImGui::Text("%s%d", view.prefix, row + 1);
            ImGui::SameLine(0.f, 28.f);
            ImGui::TextUnformatted(mem.display_name);
            ImGui::SameLine(0.f, 28.f);
            ImGui::TextColored(th_vec(t.success), "%s", mem.is_host ? "Host" : view.spectators ? "Watching" : "Connected");
            ImGui::EndDragDropSource();
        }
    }
    // Half the spare height: a 20 px line in the 42 px row starts 11 px down. centre() has to run
    // again in each column, because entering a column resets the cursor.
    const float text_pad = (kRowH - line_height) * 0.5f;
    auto centre = [&]() { ImGui::SetCursorPosY(cell.y + text_pad); };

    ImGui::TableNextColumn();
    centre();
    ImGui::Text("%s%d", view.prefix, row + 1);
    ImGui::TableNextColumn();
    centre();
    if (occupied) {
        np_draw_country_flag(t, mem.country);
        char shown[160];
        emoji_display(mem.display_name, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        char trace[40];
        std::snprintf(trace, sizeof trace, "lobby_seat_name_%d", slot);
        item_trace(trace, true);
        if (!mem.is_local) np_player_menu(m, t, mem.account, mem.display_name, nullptr);
        // Row 1 of the player table is P2. Testing memcard_offer_set here is what allows
        // memcard_badge to call it unchecked.
        if (!view.spectators && row == 1 && np->memcard_offer_set && is_psx(m)) memcard_badge(m, t, np, mem, is_host);
    } else {
        ImGui::TextColored(th_vec(t.text_dim), "%s", view.spectators ? "Open seat" : "Open slot");
    }
    ImGui::TableNextColumn();
    centre();
    if (occupied) {
        const ImVec4* colour = nullptr;
        const char* st = status_text(mem, view.spectators, &colour, t);
        ImGui::TextColored(*colour, "%s", st);
        if (mem.link_state != 0) {
            char trace[40];
            std::snprintf(trace, sizeof trace, "lobby_seat_link_%d", slot);
            item_trace(trace, mem.link_state == 2);
            // What such a seat says goes to the log once per change, for whoever reads it later.
            static const char* s_shown[8];
            // The log remembers the last text for slots 0 to 7; other slots are not logged.
            // Comparing pointers is enough because status_text returns the same literal for the
            // same state, so a row redrawn each frame writes one line per change.
            if (slot >= 0 && slot < 8 && s_shown[slot] != st) {
                s_shown[slot] = st;
                static const char* const kLink[] = {"", "being made", "up", "no network path"};
                std::fprintf(stderr, "[launcher] seat %d: %s (link %s)\n", slot + 1, st,
                             kLink[mem.link_state >= 0 && mem.link_state <= 3 ? mem.link_state : 0]);
                std::fflush(stderr);
            }
        }
        // Refers to the status text drawn above, so no other item may be submitted in between. The
        // first matching reason wins; the BIOS line appears only when nothing is holding the seat
        // up.
        if (ImGui::IsItemHovered()) {
            if (view.spectators) {
                dui_tooltip("Runs the match in sync. Its controllers do not reach the game.");
            } else if (!mem.is_host && !mem.ready &&
                       (!needs_of(mem).known || (needs_of(mem).mods == 0 && needs_of(mem).files == 0))) {
                dui_tooltip("Has not selected their copy of the game yet.");
            } else if (!mem.is_host && needs_of(mem).known && needs_of(mem).mods == 0 && needs_of(mem).files > 0) {
                const std::string labels = lobby_files_labels(m, needs_of(mem).list);
                char tip[512];
                std::snprintf(tip, sizeof tip, "Has to select: %s", labels.c_str());
                dui_tooltip(tip);
            } else if (!mem.is_host && mem.link_state == 1) {
                dui_tooltip("A network path for the match is still being found; the match can start once it is up.");
            } else if (!mem.is_host && mem.link_state == 3) {
                dui_tooltip("No network path for the match was found. Check that the firewall allows the game.");
            } else if (mem.bios_offer_known) {
                char tip[128];
                std::snprintf(tip, sizeof tip, "BIOS: %s%s", mem.prefers_openbios ? "OpenBIOS" : "SCPH-1001",
                              mem.can_scph1001 ? "" : " (no SCPH dump)");
                dui_tooltip(tip);
            }
        }
    } else {
        ImGui::TextColored(th_vec(t.text_dim), "%s", "Waiting");
    }
    ImGui::TableNextColumn();
    centre();
    // Negative latency means no measurement, while 0 is a valid one and shows as "0 ms". The local
    // player has no round trip and gets the dash.
    const bool measured = occupied && !mem.is_local && mem.latency_ms >= 0;
    if (!measured)
        ImGui::TextColored(th_vec(t.text_dim), "%s", "\xE2\x80\x94");
    else
        ImGui::Text("%d ms", mem.latency_ms);
    // Enabled: a measured round trip is shown rather than the dash.
    char latency[32];
    std::snprintf(latency, sizeof latency, "lobby_member_latency_%d", slot);
    item_trace(latency, measured);
    ImGui::TableNextColumn();
    ImGui::SetCursorPosY(cell.y);
    kick_cell(t, np, &mem, occupied, is_host, view.spectators, slot);
    ImGui::PopID();
}

// Turns a "package/feature;package/feature" list into readable names joined by ", ". Each feature
// is replaced by the labels of its required resources.
std::string lobby_files_labels(LauncherModel* m, const char* list) {
    std::vector<std::string> labels;
    const DravikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    for (const std::string& item : split(list, ';')) {
        // Splits at the first slash, so "a/b/c" is package "a" and feature "b/c". An item without
        // a slash is skipped.
        const size_t slash = item.find('/');
        if (slash == std::string::npos) continue;
        const std::string package = item.substr(0, slash), feature = item.substr(slash + 1);
        std::vector<std::string> found;
        if (p && p->feature_resource_count && p->feature_resource_get) {
            const int n = p->feature_resource_count(p->context, package.c_str(), feature.c_str());
            for (int i = 0; i < n; ++i) {
                DravikLauncherCModResource r{};
                if (p->feature_resource_get(p->context, package.c_str(), feature.c_str(), i, &r) && r.required)
                    found.emplace_back(r.label);
            }
        }
        // Falls back to the feature id when the provider is absent or lists no required resource,
        // so the item still shows up in the text.
        if (found.empty()) found.push_back(feature);
        for (const std::string& l : found)
            if (std::find(labels.begin(), labels.end(), l) == labels.end()) labels.push_back(l);
    }
    std::string out;
    for (size_t i = 0; i < labels.size(); ++i) out += (i ? ", " : "") + labels[i];
    return out;
}

// Collects the required files that are not ready yet for the lobby's installed mods. It returns an
// empty list when the provider or the lobby table lacks an entry it needs, so "nothing missing"
// can also mean "cannot tell".
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* m, const DravikLauncherCNetplayCallbacks* np) {
    std::vector<LobbyMissingFile> out;
    const DravikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_resource_count || !p->feature_resource_get || !np || !np->lobby_mods_count ||
        !np->lobby_mods_get)
        return out;
    const int mods = call_int(np, np->lobby_mods_count, 0);
    auto get = np->lobby_mods_get;
    for (int i = 0; i < mods; ++i) {
        DravikLauncherCNetplayLobbyMod mod{};
        if (!get(np->user, i, &mod) || !mod.installed) continue;
        for (const std::string& feature : split(mod.features + 192, ',')) {
            const int n = p->feature_resource_count(p->context, mod.id, feature.c_str());
            for (int r = 0; r < n; ++r) {
                LobbyMissingFile f;
                f.resource = DravikLauncherCModResource{};
                if (!p->feature_resource_get(p->context, mod.id, feature.c_str(), r, &f.resource)) continue;
                if (!f.resource.required || f.resource.ready) continue;
                // Files are matched by label: if two features both ask for "Disc 1", it is listed
                // once, under the mod and feature met first.
                const bool dup = std::any_of(out.begin(), out.end(), [&](const LobbyMissingFile& o) {
                    return std::strcmp(o.resource.label, f.resource.label) == 0;
                });
                if (dup) continue;
                f.package_id = mod.id;
                f.feature_id = feature;
                f.mod_name = mod.name;
                out.push_back(std::move(f));
            }
        }
    }
    return out;
}

// Opens the popup by itself when files become necessary and draws one block per file. It must run
// each frame, since it compares the current set with the last one seen to decide on opening and
// closing.
void draw_lobby_mod_files_popup(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np,
                                bool is_host) {
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, np);
    std::string sig;
    for (const LobbyMissingFile& f : files) sig += f.package_id + f.feature_id + "/" + f.resource.id + ";";
    // Forgetting the signature lets a later need open the popup again. Clearing the flag makes
    // BeginPopupModal close a popup that is still showing after the last file was selected.
    if (files.empty()) {
        s_lobby_files_seen.clear();
        s_lobby_files_open = false;
    } else if (sig != s_lobby_files_seen) {
        // Reopens only when the signature grows. After "Later", a newly needed file brings the
        // popup back, while selecting one of two files shortens the signature and leaves the popup
        // as it is.
        if (sig.size() > s_lobby_files_seen.size() || s_lobby_files_seen.empty()) s_lobby_files_open = true;
        s_lobby_files_seen = sig;
    }
    // Waits while the file picker is open, so the popup does not open over it; the flag stays set
    // and the popup follows once the picker closes.
    if (s_lobby_files_open && !g_picker.open && !ImGui::IsPopupOpen("Mod files needed"))
        ImGui::OpenPopup("Mod files needed");
    if (!ImGui::BeginPopupModal("Mod files needed", &s_lobby_files_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.f);
    ImGui::TextUnformatted(is_host ? "Mods enabled for this lobby use files from your own copy of other games. Select "
                                     "them before you start the match."
                                   : "The host enabled mods that use files from your own copy of other games. Select "
                                     "them so the match can start.");
    ImGui::Spacing();
    for (const LobbyMissingFile& f : files) {
        const std::string id = f.package_id + f.feature_id + "/" + f.resource.id + ";";
        // The button captions repeat from file to file, so each block needs its own id scope.
        ImGui::PushID(id.c_str());
        ImGui::Separator();
        ImGui::TextUnformatted(f.resource.label);
        ImGui::SameLine();
        ImGui::TextColored(th_vec(t.text_dim), "(%s)", f.mod_name.c_str());
        if (f.resource.description[0]) ImGui::TextColored(th_vec(t.text_dim), "%s", f.resource.description);
        ImGui::TextColored(th_vec(t.warning), "%s", f.resource.status[0] ? f.resource.status : "Not selected");
        if (ImGui::Button(f.resource.path[0] ? "Change file" : "Select file"))
            pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), f.resource, nullptr);
        ImGui::PopID();
    }
    ImGui::PopTextWrapPos();
    ImGui::Separator();
    ImGui::Spacing();
    if (dialog_cancel_button("Later", ImVec2(120, 0))) {
        // Without clearing the flag, the check above would open the popup again on the next frame.
        s_lobby_files_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
