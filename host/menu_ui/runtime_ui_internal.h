// Shared by the model, its software renderer and the pointer protocol; not for other folders.
#pragma once

#include <string>
#include <vector>

#include "host/menu_ui/runtime_ui.h"

struct RuntimeUiEntry {
    const DravikRuntimeUiItem* item;  // null for a folder
    std::string folder;
};
// The entries of the current page (out may be null); their count.
size_t runtime_ui_page_entries(const DravikRuntimeUi* ui, std::vector<RuntimeUiEntry>* out);

// The software renderer's geometry, used again to hit-test the pointer.
struct RuntimeLayout {
    int scale, margin, touch, header_extra, list_top, list_bottom, row_height, visible_rows;
    int panel_x, panel_y, panel_w, panel_h;
    int buttons[4][4];  // x, y, w, h of Back, Up, Down, Close
    int total_rows, first_row;
};
RuntimeLayout runtime_layout(const DravikRuntimeUi* ui, int width, int height);
// The header text beside the title: the folder path inside a folder, else the subtitle.
std::string runtime_ui_header_text(const DravikRuntimeUi* ui);
