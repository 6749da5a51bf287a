// Keyboard and pad navigation across the launcher's nested regions, where Dear ImGui 1.86 falls
// short. An up or down move stays in the column that holds the focused item while the column has
// an item that way, then tries the columns around it; out of the page's body it goes to the item
// last focused in the footer or the header (PLAY, at first), and back into the body to the item
// last focused there. A move to the left or right reaches the next column even when no item there
// lines up exactly. An item reached by a move is scrolled into view in every region that holds it.
// A pad's d-pad Left or Right on a tab opens the tab beside it, the focus with it.
#pragma once

enum NavRegion { kNavHeader = 0, kNavBody = 1, kNavFooter = 2 };

// Before ImGui::NewFrame: prepares the move the keys or the pad ask for; page is the view shown
// (a new page forgets the items last focused; Back with keys or a pad to the page another was
// opened from puts the focus, shown, on the control that opened it).
void nav_assist_before_frame(int page);
// The window flags of a column region named id (in the current ID scope): flattened into the page,
// except while a move is kept inside it.
int nav_assist_column_flags(const char* id);
// The window flags of a card named id (in the current ID scope): a child window the focus reaches
// as one control, goes into with Enter or Cross and leaves with Back.
int nav_assist_card_flags(const char* id);
// Whether the focus stood inside a card as the frame began: 1.86 spends that frame's Back on
// leaving the card, the focus going to the card itself, so the page does not go back with it.
bool nav_assist_back_leaves_card();
// The same for the header, body and footer regions of the launcher's frame.
int nav_assist_region_flags(const char* id, NavRegion region);
// Just after the body region begins: a page opened by keys or a pad puts the focus, shown, on the
// body's first control.
void nav_assist_region_begun(NavRegion region);
// After the frame is drawn, before ImGui::Render: passes a move that found nothing in its column
// on to the next frame, and scrolls the regions so the item just reached shows (10-unit margin).
void nav_assist_after_frame();
