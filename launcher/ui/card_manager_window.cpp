// The memory-card manager's window: the two card drafts side by side, their block maps and save
// lists with animated icons, drag and drop between them, and the prompts on top.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/ui/card_manager.h"
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"

namespace card_manager_ui {
namespace {

// Travels through ImGui's drag and drop as raw bytes, so it must stay trivially copyable. The
// index only means something for the save list at that revision.
struct SavePayload {
    int32_t slot;
    uint64_t index;
    uint64_t revision;
};

const ImVec4 kValid(0.35f, 0.85f, 0.55f, 1.0f);
const ImVec4 kDamaged(1.0f, 0.4f, 0.35f, 1.0f);
// ImGui's default packing puts alpha in the top byte, then blue, green and red, so this is red 60,
// green 160, blue 130, fully opaque.
constexpr ImU32 kUsedBlock = 0xFF82A03C;

// Neither valid nor writable counts here: a card shown as damaged can still be edited while its
// structure is intact, and a read-only one can still be saved elsewhere.
bool editable(int slot) { return card(slot).loaded && card(slot).card.structure_ok; }
// An index past the end of the list counts as no selection, just like -1.
bool has_selection(int slot) {
    const cardview::View& v = card(slot);
    return v.selected >= 0 && size_t(v.selected) < v.card.saves.size();
}

// Matches the width ImGui gives a button by itself; the true argument leaves out any label text
// after "##". pane() relies on the same figure to predict wrapping.
float button_w(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + 2.f * ImGui::GetStyle().FramePadding.x;
}

// A button at most as wide as the pane, enabled or drawn disabled; true when pressed.
bool pane_button(const char* label, bool enabled, float pane_w, bool same_line) {
    const float w = std::min(button_w(label), pane_w);
    // After SameLine the available width is what remains to the right of the previous item. If the
    // button doesn't fit there, NewLine drops it to the next row.
    if (same_line) {
        ImGui::SameLine();
        if (ImGui::GetContentRegionAvail().x < w) ImGui::NewLine();
    }
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(label, ImVec2(w, 0));
    ImGui::EndDisabled();
    return pressed && enabled;
}

// Only paints on the draw list, so layout and clicks are unaffected. The circle starts at the
// button's text position: with a 16 px font r is 4.32, so it covers about 8.6 px, which the
// label's leading spaces must leave free.
void refresh_glyph(ImVec2 button_min) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const float r = 0.27f * ImGui::GetFontSize();
    const ImVec2 c(button_min.x + st.FramePadding.x + r, button_min.y + ImGui::GetFrameHeight() * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 col = ImGui::GetColorU32(ImGuiCol_Text);
    dl->PathArcTo(c, r, -2.1f, 2.5f, 16);
    dl->PathStroke(col, 0, 1.5f);
    // The 2.5 here must equal the arc's end angle above, or the arrowhead comes away from the
    // stroke.
    const ImVec2 tip(c.x + r * std::cos(2.5f), c.y + r * std::sin(2.5f));
    dl->AddTriangleFilled(ImVec2(tip.x - 3.f, tip.y - 1.f), ImVec2(tip.x + 2.f, tip.y - 3.f),
                          ImVec2(tip.x + 1.f, tip.y + 3.f), col);
}

// The drop target is the item submitted last, so the call must come before any further widget.
// EndDragDropTarget may only run when BeginDragDropTarget returned true, hence the early return.
void copy_dropped(int slot) {
    if (!editable(slot) || !ImGui::BeginDragDropTarget()) return;
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("PS1_CARD_SAVE")) {
        // The payload is matched by its type string alone, so the size is checked before its bytes
        // are copied into the struct.
        if (p->DataSize == int(sizeof(SavePayload))) {
            SavePayload payload;
            std::memcpy(&payload, p->Data, sizeof payload);
            try {
                // payload.slot is the source and slot the target. The revision carried by the drag
                // goes along instead of kCurrentRevision, which ties the index to the list it was
                // taken from. A refusal is caught here because an escaping exception would skip
                // EndDragDropTarget.
                command(DRAVIK_CARD_OP_COPY_SAVE, payload.slot, payload.index, slot, {}, false, payload.revision);
                set_notice("Save copied to the other card draft. Use Save Card to write it.");
            } catch (const std::exception& e) {
                set_notice(e.what());
            }
        }
    }
    ImGui::EndDragDropTarget();
}

void save_rows(LauncherModel* model, int slot, const char* copy_label) {
    const cardview::View& v = card(slot);
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // Keeps one text line free below the table for the hint pane() shows on an empty card. With
    // 300 px left and 20 px lines the table gets 280; it never gets less than 90.
    const float height = std::max(90.f, ImGui::GetContentRegionAvail().y - line);
    if (!ImGui::BeginTable("saves", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY,
                           ImVec2(0, height)))
        return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Icon", ImGuiTableColumnFlags_WidthFixed, 38.f);
    ImGui::TableSetupColumn("Save / PS1 file", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Blocks", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("Blocks").x);
    ImGui::TableHeadersRow();
    const double now = ImGui::GetTime();
    for (size_t i = 0; i < v.card.saves.size(); ++i) {
        const cardview::Save& save = v.card.saves[i];
        // Each row uses the same "##row" and "save_menu" names, so the index has to be part of
        // their IDs.
        ImGui::PushID(int(i));
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        const ImVec2 corner = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(corner, ImVec2(corner.x + 32, corner.y + 32), ImGui::GetColorU32(ImGuiCol_FrameBg), 4.f);
        if (!save.icon_frames.empty()) {
            const auto& frame = save.icon_frames[icon_frame_at(save.icon_frames.size(), now)];
            // A frame is 16 x 16 pixels of 4 bytes, 1024 in all, drawn as 2 x 2 squares to fill
            // the 32 px box. Pixel 35 is column 3, row 2, so it lands 6 px right and 4 px down.
            for (int p = 0; p < 256; ++p) {
                uint32_t c;
                std::memcpy(&c, frame.data() + p * 4, 4);
                // The top byte is alpha; fully transparent pixels are skipped and show the box
                // behind them.
                if ((c >> 24) == 0) continue;
                const float x = corner.x + 2.f * float(p % 16), y = corner.y + 2.f * float(p / 16);
                dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 2, y + 2), c);
            }
        }
        // Draw-list shapes take up no layout space, so this reserves the icon's area.
        ImGui::Dummy(ImVec2(32, 32));
        char icon_trace[32];
        std::snprintf(icon_trace, sizeof icon_trace, "mcm_icon%d_%zu", slot, i);
        item_trace(icon_trace, !save.icon_frames.empty());
        ImGui::TableSetColumnIndex(1);
        // Position and width are read before the Selectable moves the cursor; the two text lines
        // further down are placed with them.
        const ImVec2 cell = ImGui::GetCursorScreenPos();
        const float cell_w = ImGui::GetContentRegionAvail().x;
        // Tall enough for the 32 px icon and for two text lines: 17 px lines give 36, 20 px lines
        // give 40.
        const float row_h = std::max(36.f, 2.f * line);
        if (ImGui::Selectable("##row", v.selected == int(i), ImGuiSelectableFlags_SpanAllColumns, ImVec2(0, row_h)))
            select_save(slot, int(i));
        char trace[32];
        std::snprintf(trace, sizeof trace, "mcm_save%d_%zu", slot, i);
        item_trace(trace, true);
        if (editable(slot) && ImGui::BeginDragDropSource()) {
            // Runs again on each frame the dragged row is submitted, so index and revision are
            // always set as a pair.
            const SavePayload payload{slot, uint64_t(i), v.revision};
            ImGui::SetDragDropPayload("PS1_CARD_SAVE", &payload, sizeof payload);
            ImGui::TextWrapped("%s", save.title.c_str());
            ImGui::Text("Copy %zu block(s)", size_t(save.block_count));
            ImGui::EndDragDropSource();
        }
        if (ImGui::BeginPopupContextItem("save_menu")) {
            // Copy and export take only a slot and act on its selection, so the row under the menu
            // must be selected before either item can fire.
            select_save(slot, int(i));
            if (ImGui::MenuItem(copy_label, nullptr, false, editable(slot))) copy_selected(model, slot);
            if (ImGui::MenuItem("Export", nullptr, false, editable(slot))) request_export(slot);
            if (ImGui::MenuItem("Delete from draft", nullptr, false, editable(slot))) arm_delete(slot, int(i));
            if (ImGui::MenuItem("Details")) show_details(slot);
            ImGui::EndPopup();
        }
        // Drawn after the Selectable, whose own label is empty, so the text lies on top of the row
        // highlight.
        dl->AddText(cell, ImGui::GetColorU32(ImGuiCol_Text), fit(save.title, cell_w).c_str());
        dl->AddText(ImVec2(cell.x, cell.y + line), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                    fit(save.file_name, cell_w).c_str());
        ImGui::TableSetColumnIndex(2);
        ImGui::Text("%d", int(save.block_count));
        ImGui::PopID();
    }
    ImGui::EndTable();
}

}  // namespace

size_t icon_frame_at(size_t frame_count, double seconds) {
    if (frame_count == 0) return 0;
    const double period = frame_count == 2 ? 0.32 : 0.22;
    return size_t(std::floor(seconds / period)) % frame_count;
}

// Builds an outer child holding a body child and, under it, a strip of action buttons. The strip's
// height is worked out first, so the body can take the rest and the buttons stay in view however
// long the save list is.
void pane(LauncherModel* model, int slot, ImVec2 size) {
    const cardview::View& v = card(slot);
    const ImGuiStyle& st = ImGui::GetStyle();
    const char* copy_label = slot == 0 ? "Copy to Card 2" : "Copy to Card 1";
    // Both panes use the same child and button names; the slot keeps their IDs apart.
    ImGui::PushID(slot);
    ImGui::BeginChild("pane", size, true, ImGuiWindowFlags_NoScrollbar);
    item_trace(slot == 0 ? "mcm_pane0" : "mcm_pane1", true);
    const float pane_w = ImGui::GetContentRegionAvail().x;
    // Must list the same labels in the same order as the buttons drawn after the body, because the
    // loop below replays their wrapping.
    const char* bottom[] = {"Export", "Import", copy_label, "Delete", "Details"};
    int lines = 1;
    float x = 0;
    for (int i = 0; i < 5; ++i) {
        const float w = std::min(button_w(bottom[i]), pane_w);
        if (i > 0 && x + st.ItemSpacing.x + w > pane_w) {
            ++lines;
            x = w;
        } else {
            x += (i > 0 ? st.ItemSpacing.x : 0.f) + w;
        }
    }
    // The floor of 1 matters: BeginChild reads a height of 0 as "all that is left" and a negative
    // one as "all but that much", either of which would push the buttons out.
    const float body_h =
        std::max(1.f, ImGui::GetContentRegionAvail().y - float(lines) * ImGui::GetFrameHeightWithSpacing() -
                          2.f * st.WindowPadding.y);
    ImGui::BeginChild("body", ImVec2(0, body_h), false);
    ImGui::Text("Memory Card %d%s", slot + 1, v.dirty ? "  * Unsaved changes" : "");
    item_trace(v.dirty ? (slot == 0 ? "mcm_dirty0" : "mcm_dirty1") : (slot == 0 ? "mcm_clean0" : "mcm_clean1"), true);
    const std::string path = cardview::utf8_bytes(v.path);
    const std::string name = cardview::utf8_bytes(v.path.filename());
    // A slot without a path has an empty file name and shows the placeholder. A long name is
    // elided, with the full path in the tooltip.
    ImGui::TextUnformatted(fit(name.empty() ? "No card selected" : name, ImGui::GetContentRegionAvail().x).c_str());
    if (ImGui::IsItemHovered() && !path.empty()) ImGui::SetTooltip("%s", path.c_str());
    const float inner_w = ImGui::GetContentRegionAvail().x;
    if (pane_button("Open Card", true, inner_w, false)) request_open(slot, nullptr);
    ImGui::SameLine();
    const ImVec2 refresh_at = ImGui::GetCursorScreenPos();
    // The leading spaces make room for the glyph, which is painted after the button so that it
    // lies on top.
    if (pane_button("   Refresh", true, inner_w, false)) request_reread(slot);
    item_trace(slot == 0 ? "mcm_refresh0" : "mcm_refresh1", true);
    refresh_glyph(ImGui::GetItemRectMin().x == refresh_at.x ? refresh_at : ImGui::GetItemRectMin());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read the card again. No backup is created.");
    // Needs unsaved changes, an intact structure and a writable file. Save Card As below asks only
    // for the intact structure, so it stays available for read-only or unchanged cards.
    if (pane_button("Save Card", v.dirty && editable(slot) && v.writable, inner_w, true)) request_save(slot, false);
    item_trace(slot == 0 ? "mcm_save_card0" : "mcm_save_card1", v.dirty && editable(slot) && v.writable);
    if (pane_button("Save Card As", editable(slot), inner_w, true)) request_save(slot, true);
    // An unavailable reason takes precedence over card contents; a slot that has neither shows
    // nothing below its buttons.
    if (!v.unavailable.empty()) {
        ImGui::TextWrapped("Unavailable: %s", v.unavailable.c_str());
    } else if (v.loaded) {
        ImGui::TextColored(v.card.valid ? kValid : kDamaged, "%s | %d / 15 blocks free",
                           v.card.valid ? "Valid card" : "Damaged card", int(v.card.free_blocks));
        item_trace(slot == 0 ? "mcm_status0" : "mcm_status1", v.card.valid);
        if (v.read_only) ImGui::TextDisabled("Disk file is read-only: use Save Card As.");
        for (const std::string& note : v.card.notes) ImGui::TextWrapped("%s", note.c_str());
        // 42 is the 14 gaps of 3 px between 15 blocks. A width of 342 gives 20 px squares; 400
        // would give 23.9 and is capped at 22, and narrow panes stop at 2.
        const float c = (ImGui::GetContentRegionAvail().x - 42.f) / 15.f;
        const float side = c >= 22.f ? 22.f : std::max(c, 2.f);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        for (int b = 0; b < 15; ++b) {
            if (b > 0) ImGui::SameLine(0, 3.f);
            const ImVec2 p = ImGui::GetCursorScreenPos();
            const bool used = v.card.used_blocks[size_t(b)];
            dl->AddRectFilled(p, ImVec2(p.x + side, p.y + side),
                              used ? kUsedBlock : ImGui::GetColorU32(ImGuiCol_FrameBg), 3.f);
            // Turns the painted square into an item, which the hover test below and the next
            // SameLine depend on.
            ImGui::Dummy(ImVec2(side, side));
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Block %d: %s", b + 1, used ? "Used" : "Free / deleted");
        }
        save_rows(model, slot, copy_label);
        if (v.card.saves.empty() && v.card.valid)
            ImGui::TextDisabled("No saves. Drop a save from the other card here.");
    }
    ImGui::EndChild();
    item_trace(slot == 0 ? "mcm_body0" : "mcm_body1", editable(slot));
    // EndChild has just made the whole body the last item, so a save can be dropped anywhere on
    // it, not only on the table.
    copy_dropped(slot);
    // Asked after the rows have run, since a click on one of them may have changed the selection
    // in this frame.
    const bool sel = has_selection(slot);
    if (pane_button("Export", sel && editable(slot), pane_w, false)) request_export(slot);
    item_trace(slot == 0 ? "mcm_export0" : "mcm_export1", sel && editable(slot));
    if (pane_button("Import", editable(slot), pane_w, true)) request_import(slot);
    item_trace(slot == 0 ? "mcm_import0" : "mcm_import1", editable(slot));
    if (pane_button(copy_label, sel && editable(slot), pane_w, true)) copy_selected(model, slot);
    // v.selected is a real index here, because the button can only report a press when sel holds.
    if (pane_button("Delete", sel && editable(slot), pane_w, true)) arm_delete(slot, v.selected);
    item_trace(slot == 0 ? "mcm_delete0" : "mcm_delete1", sel && editable(slot));
    // Reading details changes nothing, so unlike its neighbours it needs a selection but not an
    // editable card.
    if (pane_button("Details", sel, pane_w, true)) show_details(slot);
    ImGui::EndChild();
    ImGui::PopID();
}

}  // namespace card_manager_ui

void card_manager_ui::draw(LauncherModel* model) {
    if (!is_open()) return;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 avail(io.DisplaySize.x - 24.f, io.DisplaySize.y - 24.f);
    const float s = ImGui::GetFontSize() / 16.f;
    // The size is set only on the frame that opens the popup, so later resizing by the player is
    // kept. With a 24 px font s is 1.5 and the wish is 1920 x 1260; a 1920 x 1080 display cuts
    // that to 1896 x 1056.
    if (!ImGui::IsPopupOpen("Memory Card Manager")) {
        ImGui::OpenPopup("Memory Card Manager");
        ImGui::SetNextWindowSize(ImVec2(std::min(avail.x, 1280.f * s), std::min(avail.y, 840.f * s)));
    }
    // Applies to the next window begun, so it is repeated each frame. The minimum is clipped too,
    // so that it can't exceed the maximum on a small display.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(avail.x, 620.f * s), std::min(avail.y, 330.f * s)), avail);
    bool keep = true;
    if (!ImGui::BeginPopupModal("Memory Card Manager", &keep,
                                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings)) {
        // The title bar's close button clears keep and makes BeginPopupModal return false with the
        // popup already ended, so EndPopup must not be called here. If the manager is still open
        // on the next frame, for instance to ask about a draft, the block above opens the popup
        // again.
        if (!keep) request_close();
        return;
    }
    item_trace("mcm_window", true);
    if (dialog_cancel_pressed()) request_close();
    ImGui::TextWrapped("Drag or copy saves between card drafts. Disk files change only when you choose Save Card.");
    const bool backups_open = ImGui::CollapsingHeader("Backup locations (required before Save)");
    item_trace("mcm_backups", true);
    if (backups_open) {
        ImGui::TextWrapped(
            "Choose two folders on distinct local NTFS volumes. Opening cards creates no backups. Existing backup "
            "versions are verified and reused.");
        for (int i = 0; i < 2; ++i) {
            ImGui::PushID(i);
            const char* label = backup_label(i);
            ImGui::TextWrapped("%s: %s", i == 0 ? "Primary" : "Secondary", label ? label : "Not configured");
            if (ImGui::Button("Choose backup folder")) {
                PickRequest r;
                r.mode = 2;
                r.title = "Memory card backup folder";
                // Makes the built-in browser appear inside this modal, through the check near the
                // end of this function.
                r.in_card_manager = true;
                // The index is captured by value because the callback can outlive this loop. A
                // null folder leaves the setting as it is, and a refusal becomes the notice.
                r.on_pick = [i](const char* folder) {
                    if (!folder) return;
                    try {
                        command(i == 0 ? DRAVIK_CARD_OP_SET_PRIMARY_BACKUP : DRAVIK_CARD_OP_SET_SECONDARY_BACKUP, 0, 0,
                                0, std::filesystem::path(folder), false, kCurrentRevision);
                    } catch (const std::exception& e) {
                        set_notice(e.what());
                    }
                };
                ui_pick(model, std::move(r));
            }
            item_trace(i == 0 ? "mcm_backup0" : "mcm_backup1", true);
            ImGui::PopID();
        }
    }
    const ImGuiStyle& st = ImGui::GetStyle();
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // Holds back one text line and its spacing for the notice under the panes.
    const float area_h = std::max(70.f, ImGui::GetContentRegionAvail().y - line - st.ItemSpacing.y);
    if (ImGui::BeginChild("cards", ImVec2(0, area_h), false, ImGuiWindowFlags_HorizontalScrollbar)) {
        // Room for two panes of 280 px at scale 1 plus the gap. With 8 px spacing that is 568: an
        // area of 500 still lays out 568 and scrolls sideways, while one of 1008 gives each pane
        // 500.
        const float want = 560.f * s + st.ItemSpacing.x;
        const float total = std::max(want, ImGui::GetContentRegionAvail().x);
        float h = ImGui::GetContentRegionAvail().y;
        // The horizontal scrollbar shows only when the panes are wider than the area, so its
        // height is taken off just then.
        if (ImGui::GetContentRegionAvail().x < want) h -= st.ScrollbarSize;
        const ImVec2 size((total - st.ItemSpacing.x) / 2.f, std::max(60.f, h));
        pane(model, 0, size);
        ImGui::SameLine(0, st.ItemSpacing.x);
        pane(model, 1, size);
    }
    // A child needs its EndChild even when BeginChild returned false, unlike the popups and the
    // table.
    ImGui::EndChild();
    if (!notice().empty()) {
        ImGui::TextUnformatted(fit(notice(), ImGui::GetContentRegionAvail().x).c_str());
        std::string trace = "mcm_notice:" + notice();
        // Spaces become underscores, so the trace name is a single word: "Card saved" is traced as
        // mcm_notice:Card_saved.
        std::replace(trace.begin(), trace.end(), ' ', '_');
        item_trace(trace.c_str(), true);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", notice().c_str());
    }
    // Called between the modal's begin and end, so that the prompts nest in it and don't replace
    // it.
    dialogs();
    // The built-in browser serving the manager opens above it: a popup opened outside this window
    // would close the manager.
    if (g_picker.open && g_picker.in_card_manager) {
        if (!ImGui::IsPopupOpen("##card_browser")) ImGui::OpenPopup("##card_browser");
        ImGui::SetNextWindowSize(ImVec2(std::min(avail.x, 720.f), 0));
        if (ImGui::BeginPopupModal("##card_browser", nullptr,
                                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
            draw_builtin_rom_picker_contents(model, nullptr, true);
            ImGui::EndPopup();
        }
    }
    // Asked again because a button or prompt above may have closed the manager during this frame.
    // CloseCurrentPopup acts on the popup being built, so it has to come before EndPopup.
    if (!is_open()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
