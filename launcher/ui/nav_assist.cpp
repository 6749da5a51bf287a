#include "launcher/ui/nav_assist.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <vector>

#include "launcher/launcher_model.h"

namespace {

struct Column {
    ImGuiID id;
    int region;  // -1: a column inside a region
};

struct Remembered {
    ImGuiID id = 0;
    ImGuiWindow* window = nullptr;
};

std::vector<Column> s_columns, s_columns_next;  // the column regions drawn in the last frame
std::vector<ImGuiID> s_cards, s_cards_next;     // the cards drawn in the last frame
bool s_in_card = false;                         // the focus was inside a card as the frame began
std::vector<ImGuiID> s_chain;                   // the columns holding the focused item, innermost first
size_t s_attempt = 0;                           // the column of the chain tried
bool s_vertical = false, s_forwarded = false, s_reveal = false;
int s_region = -1;  // the region of the focused item
int s_page = -1;
ImGuiID s_confined = 0;
ImGuiID s_jump = 0;          // a column of the body a move from the footer goes into
bool s_focus_first = false;  // a page opened by keys or pad: its body's first control takes the focus
Remembered s_last[3];        // the item last focused in the header, the body and the footer
// The control each page was opened from with keys or a pad, and the page it was on: Back to that
// page puts the focus there again.
struct Opener {
    int from = -1;
    Remembered item;
};
constexpr int kPages = 16;
Opener s_opener[kPages];
Remembered s_restore;  // the control Back returns the focus to, once its window is drawn
int s_restore_frames = 0;

bool key_down(ImGuiKey key) {
    const ImGuiIO& io = ImGui::GetIO();
    const int index = io.KeyMap[key];
    return index >= 0 && index < int(IM_ARRAYSIZE(io.KeysDown)) && io.KeysDown[index];
}

bool nav_down(ImGuiNavInput in) { return ImGui::GetIO().NavInputs[in] > 0.f; }

const Column* column_of(const ImGuiWindow* w) {
    if (!(w->Flags & ImGuiWindowFlags_ChildWindow)) return nullptr;
    for (const Column& c : s_columns)
        if (c.id == w->ChildId) return &c;
    return nullptr;
}

int region_of(const ImGuiWindow* w) {
    for (; w; w = (w->Flags & ImGuiWindowFlags_ChildWindow) ? w->ParentWindow : nullptr)
        if (const Column* c = column_of(w); c && c->region >= 0) return c->region;
    return -1;
}

int register_column(const char* id, int region) {
    const ImGuiID child = ImGui::GetID(id);
    s_columns_next.push_back({child, region});
    // The body stands alone for the frame its first control is sought in.
    if (s_focus_first && region == kNavBody) return 0;
    return child == s_confined ? 0 : ImGuiWindowFlags_NavFlattened;
}

// Every window between the item's and the first that holds it, with its whole height.
void reveal(ImGuiWindow* window, ImRect rel) {
    float top = window->Pos.y + rel.Min.y, bottom = window->Pos.y + rel.Max.y;
    for (ImGuiWindow* w = window; w; w = (w->Flags & ImGuiWindowFlags_ChildWindow) ? w->ParentWindow : nullptr) {
        if (w->ScrollMax.y <= 0.f) continue;
        const float delta = launcher_model_scroll_into_view(top, bottom, w->InnerRect.Min.y, w->InnerRect.Max.y, 10.f);
        if (delta == 0.f) continue;
        const float before = w->Scroll.y;
        const float after = std::clamp(before + delta, 0.f, w->ScrollMax.y);
        ImGui::SetScrollY(w, after);
        top -= after - before;
        bottom -= after - before;
    }
}

ImGuiWindow* region_window(int region) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (const Column* c = column_of(w); c && c->region == region && w->Active) return w;
    return nullptr;
}

// The column that is a direct part of the body and lies under the centre of the focused item.
ImGuiWindow* body_column_under(ImGuiWindow* nav) {
    const ImRect rel = nav->NavRectRel[ImGuiNavLayer_Main];
    if (rel.IsInverted()) return nullptr;
    const float x = nav->Pos.x + (rel.Min.x + rel.Max.x) * 0.5f;
    ImGuiWindow* best = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (!(w->Flags & ImGuiWindowFlags_ChildWindow) || !w->Active || !w->ParentWindow) continue;
        const Column* c = column_of(w);
        const Column* parent = column_of(w->ParentWindow);
        if (!c || c->region >= 0 || !parent || parent->region != kNavBody) continue;
        if (x >= w->Pos.x && x < w->Pos.x + w->Size.x) best = w;
    }
    return best;
}

bool s_tab_held[2] = {false, false};  // a d-pad side a tab bar took, kept from the navigation until released

// A d-pad Left or Right on a tab selects the tab beside it, with the focus: 1.86 cuts a pad's
// starting box to the visible part of its window, so the move would leave the bar for the rows
// below (keys do not cut, and move along the bar). At either end the press does nothing.
void pad_steps_tabs(ImGuiContext* g) {
    ImGuiIO& io = g->IO;
    const ImGuiNavInput sides[2] = {ImGuiNavInput_DpadLeft, ImGuiNavInput_DpadRight};
    int side = -1;
    for (int i = 0; i < 2; ++i) {
        float& in = io.NavInputs[sides[i]];
        if (s_tab_held[i]) {
            if (in > 0.f)
                in = 0.f;
            else
                s_tab_held[i] = false;
        } else if (in > 0.f && io.NavInputsDownDuration[sides[i]] < 0.f) {
            side = i;
        }
    }
    if (side < 0 || !g->NavWindow || g->NavLayer != ImGuiNavLayer_Main || g->NavId == 0 || g->NavDisableHighlight)
        return;
    for (int n = 0; n < g->TabBars.GetMapSize(); ++n) {
        ImGuiTabBar* bar = g->TabBars.TryGetMapData(n);
        if (!bar || bar->CurrFrameVisible != g->FrameCount) continue;
        // The tabs shown last frame, in their order on screen.
        std::vector<const ImGuiTabItem*> tabs;
        for (const ImGuiTabItem& tab : bar->Tabs)
            if (tab.LastFrameVisible == g->FrameCount) tabs.push_back(&tab);
        std::sort(tabs.begin(), tabs.end(),
                  [](const ImGuiTabItem* a, const ImGuiTabItem* b) { return a->Offset < b->Offset; });
        const auto at =
            std::find_if(tabs.begin(), tabs.end(), [&](const ImGuiTabItem* t) { return t->ID == g->NavId; });
        if (at == tabs.end()) continue;
        s_tab_held[side] = true;
        io.NavInputs[sides[side]] = 0.f;
        const ptrdiff_t to = (at - tabs.begin()) + (side == 0 ? -1 : 1);
        if (to < 0 || to >= ptrdiff_t(tabs.size())) return;
        const ImGuiTabItem* tab = tabs[size_t(to)];
        bar->NextSelectedTabId = tab->ID;
        g->NavId = tab->ID;
        g->NavWindow->NavLastIds[ImGuiNavLayer_Main] = tab->ID;
        const float x = bar->BarRect.Min.x + tab->Offset - bar->ScrollingAnim - g->NavWindow->Pos.x;
        const float y = bar->BarRect.Min.y - g->NavWindow->Pos.y;
        g->NavWindow->NavRectRel[ImGuiNavLayer_Main] = ImRect(x, y, x + tab->Width, y + bar->BarRect.GetHeight());
        g->NavDisableMouseHover = g->NavMousePosDirty = true;
        return;
    }
}

}  // namespace

void nav_assist_before_frame(int page) {
    s_columns.swap(s_columns_next);
    s_columns_next.clear();
    s_cards.swap(s_cards_next);
    s_cards_next.clear();
    s_confined = 0;
    ImGuiContext* g = ImGui::GetCurrentContext();
    s_in_card = false;
    // Only a focus shown (keys or a pad): after a click Back keeps going back from the page.
    if (g && g->NavWindow && g->NavLayer == ImGuiNavLayer_Main && g->ActiveId == 0 && !g->NavDisableHighlight)
        for (const ImGuiWindow* w = g->NavWindow; w && (w->Flags & ImGuiWindowFlags_ChildWindow) && !s_in_card;
             w = w->ParentWindow)
            s_in_card = std::find(s_cards.begin(), s_cards.end(), w->ChildId) != s_cards.end();
    if (page != s_page) {
        // The focus shows when keys or a pad pressed the control that opened the page, on its
        // first control; back on the page it was opened from, on that control.
        const bool keys = s_page >= 0 && g && g->NavId != 0 && !g->NavDisableHighlight;
        const Opener back = s_page >= 0 && s_page < kPages ? s_opener[s_page] : Opener{};
        const bool returning = keys && back.from == page && back.item.id != 0 && back.item.window;
        if (keys && !returning && page >= 0 && page < kPages) s_opener[page] = {s_page, {g->NavId, g->NavWindow}};
        s_focus_first = keys && !returning && page != 0;
        s_restore = returning ? back.item : Remembered{};
        s_restore_frames = 30;
        s_page = page;
        for (Remembered& r : s_last) r = Remembered{};
    }
    // Once its window was drawn again: 1.86 drops a focus in a window that was not drawn in the
    // last frame.
    if (s_restore.id != 0 && g) {
        if (s_restore.window->Active) {
            ImGui::SetFocusID(s_restore.id, s_restore.window);
            g->NavDisableHighlight = false;
            g->NavDisableMouseHover = g->NavMousePosDirty = true;
            s_restore = Remembered{};
            s_reveal = true;
        } else if (--s_restore_frames <= 0) {
            s_restore = Remembered{};
        }
    }
    if (g) pad_steps_tabs(g);
    if (!g || !g->NavWindow || g->NavLayer != ImGuiNavLayer_Main) {
        s_forwarded = false;
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    // Enter presses the focused control, as Space does (1.86 gives Enter to text fields only).
    const int enter = io.KeyMap[ImGuiKey_Enter], pad_enter = io.KeyMap[ImGuiKey_KeyPadEnter];
    const auto pressed_now = [&](int k) {
        return k >= 0 && k < int(IM_ARRAYSIZE(io.KeysDown)) && io.KeysDown[k] && io.KeysDownDuration[k] < 0.f;
    };
    if (g->ActiveId == 0 && (pressed_now(enter) || pressed_now(pad_enter))) io.NavInputs[ImGuiNavInput_Activate] = 1.f;
    const bool vertical = key_down(ImGuiKey_UpArrow) || key_down(ImGuiKey_DownArrow) ||
                          nav_down(ImGuiNavInput_DpadUp) || nav_down(ImGuiNavInput_DpadDown);
    const bool left = key_down(ImGuiKey_LeftArrow) || nav_down(ImGuiNavInput_DpadLeft);
    const bool right = key_down(ImGuiKey_RightArrow) || nav_down(ImGuiNavInput_DpadRight);
    if (!s_forwarded) {
        s_chain.clear();
        s_attempt = 0;
        s_region = region_of(g->NavWindow);
        // The columns inside the region, else the region itself.
        ImGuiID region_id = 0;
        if (vertical)
            for (ImGuiWindow* w = g->NavWindow; w && (w->Flags & ImGuiWindowFlags_ChildWindow); w = w->ParentWindow)
                if (const Column* c = column_of(w)) {
                    if (c->region < 0)
                        s_chain.push_back(c->id);
                    else if (!region_id)
                        region_id = c->id;
                }
        // Up out of the page's top columns tries the whole body before the header: the tab bar
        // above the cards is in no column.
        const bool up = key_down(ImGuiKey_UpArrow) || nav_down(ImGuiNavInput_DpadUp);
        if (region_id && (s_chain.empty() || (up && s_region == kNavBody))) s_chain.push_back(region_id);
    }
    s_forwarded = false;
    s_vertical = vertical || s_attempt > 0 || s_jump != 0;
    if (s_vertical && s_attempt < s_chain.size()) s_confined = s_chain[s_attempt];
    ImGuiWindow* jump = nullptr;
    if (s_jump) {
        for (ImGuiWindow* w : g->Windows)
            if ((w->Flags & ImGuiWindowFlags_ChildWindow) && w->ChildId == s_jump) jump = w;
        s_confined = jump ? s_jump : 0;
    }
    // The focused item's window learns its navigation root only when it is drawn, after the items
    // drawn before it were weighed: it is given this frame's root now. A move from the footer into
    // a column of the body (drawn before the footer) gets that column as its root.
    ImGuiWindow* root = g->NavWindow;
    const auto flattened = [](const ImGuiWindow* w) {
        if (!(w->Flags & ImGuiWindowFlags_ChildWindow)) return false;
        return column_of(w) ? w->ChildId != s_confined : (w->Flags & ImGuiWindowFlags_NavFlattened) != 0;
    };
    while (flattened(root) && root->ParentWindow) root = root->ParentWindow;
    g->NavWindow->RootWindowForNav = jump ? jump : root;
    if (column_of(g->NavWindow)) {
        if (flattened(g->NavWindow))
            g->NavWindow->Flags |= ImGuiWindowFlags_NavFlattened;
        else
            g->NavWindow->Flags &= ~ImGuiWindowFlags_NavFlattened;
    }

    ImRect& rect = g->NavWindow->NavRectRel[ImGuiNavLayer_Main];
    if ((left || right) && !vertical && g->NavId != 0 && !rect.IsInverted()) {
        // 1.86 scores a sideways move only against items that overlap the moving one's rows, from
        // the moving one's left edge; the columns of a page rarely line up, so the band is widened
        // by three rows each way, and a move to the right starts at the right edge. The item puts
        // its own rectangle back when it is drawn in the frame.
        const float band = 3.f * ImGui::GetFrameHeightWithSpacing();
        rect.Min.y -= band;
        rect.Max.y += band;
        if (right) rect.Min.x = std::max(rect.Min.x, rect.Max.x - 1.f);
    }
}

int nav_assist_column_flags(const char* id) { return register_column(id, -1); }

int nav_assist_region_flags(const char* id, NavRegion region) { return register_column(id, int(region)); }

int nav_assist_card_flags(const char* id) {
    s_cards_next.push_back(ImGui::GetID(id));
    return 0;
}

bool nav_assist_back_leaves_card() { return s_in_card; }

void nav_assist_region_begun(NavRegion region) {
    if (!s_focus_first || region != kNavBody) return;
    s_focus_first = false;
    ImGuiContext* g = ImGui::GetCurrentContext();
    ImGuiWindow* body = g->CurrentWindow;
    if (body->Flags & ImGuiWindowFlags_NoNavInputs) return;
    g->NavWindow = body;
    g->NavLayer = ImGuiNavLayer_Main;
    ImGui::NavInitWindow(body, true);
    g->NavDisableHighlight = false;
    g->NavDisableMouseHover = g->NavMousePosDirty = true;
}

void nav_assist_after_frame() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g) return;
    const bool jumped = s_jump != 0;
    s_jump = 0;
    if (s_vertical && s_confined != 0 && ImGui::NavMoveRequestButNoResultYet() && !g->NavMoveForwardToNextFrame &&
        (g->NavMoveDir == ImGuiDir_Up || g->NavMoveDir == ImGuiDir_Down)) {
        const bool down = g->NavMoveDir == ImGuiDir_Down;
        const auto forward = [&] {
            ImGui::NavMoveRequestForward(g->NavMoveDir, g->NavMoveClipDir,
                                         g->NavMoveFlags & ~ImGuiNavMoveFlags_Forwarded, g->NavMoveScrollFlags);
            s_forwarded = true;
        };
        if (jumped) {
            // The column under the footer's item had nothing: the nearest item of the page.
            forward();
            s_attempt = s_chain.size();
        } else if (s_attempt + 1 < s_chain.size()) {
            // Nothing that way in this column: the column around it.
            ImGui::NavMoveRequestForward(g->NavMoveDir, g->NavMoveClipDir,
                                         g->NavMoveFlags & ~ImGuiNavMoveFlags_Forwarded, g->NavMoveScrollFlags);
            ++s_attempt;
            s_forwarded = true;
        } else {
            // Out of the region: to the item last focused in the next region that way.
            const int next = s_region == kNavBody     ? (down ? kNavFooter : kNavHeader)
                             : s_region == kNavHeader ? (down ? kNavBody : -1)
                             : s_region == kNavFooter ? (down ? -1 : kNavBody)
                                                      : -1;
            const Remembered* to = next >= 0 ? &s_last[next] : nullptr;
            if (to && to->id && to->window && to->window->Active) {
                ImGui::NavMoveRequestCancel();
                ImGui::SetFocusID(to->id, to->window);
                g->NavDisableHighlight = false;
                g->NavDisableMouseHover = g->NavMousePosDirty = true;
                s_reveal = true;
            } else if (ImGuiWindow* column = next == kNavBody && !down ? body_column_under(g->NavWindow)
                                             : next == kNavHeader      ? region_window(kNavHeader)
                                                                       : nullptr) {
                // Never there yet: up from the footer into the body's column above the item, or up
                // from the body into the header (both drawn before the item that moves).
                forward();
                s_attempt = s_chain.size();
                s_jump = column->ChildId;
            } else {
                // Never focused there yet, or no region that way: the nearest item of the page.
                forward();
                s_attempt = s_chain.size();
            }
        }
    }
    if (g->NavId && g->NavWindow) {
        const int region = region_of(g->NavWindow);
        if (region >= 0) s_last[region] = {g->NavId, g->NavWindow};
    }
    const bool moved = g->NavJustMovedToId != 0 || s_reveal;
    if (!moved || !g->NavWindow || g->NavLayer != ImGuiNavLayer_Main) return;
    if (g->NavJustMovedToId == 0 && s_reveal) {
        // A jump is revealed once the item has drawn itself where it now is.
        static int s_wait = 0;
        if (++s_wait < 2) return;
        s_wait = 0;
    }
    s_reveal = false;
    const ImRect rel = g->NavWindow->NavRectRel[ImGuiNavLayer_Main];
    if (!rel.IsInverted()) reveal(g->NavWindow, rel);
}
