/*
 * Gathers one frame's widget lines in memory and writes them out only when they differ from the
 * text last written. item_trace_begin_frame empties the buffers, the recording calls append to
 * them and item_trace_end_frame writes, so anything recorded between an end and the next begin is
 * dropped. With no path set, nothing is recorded.
 */
#include "launcher/ui/item_trace.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/atomic_file.h"

namespace {

std::string g_lines, g_written;
std::string g_nav, g_nav_last;
std::string g_path;  // empty: no trace

}  // namespace

void item_trace_begin_frame() {
    // Read every frame, so the trace follows the variable (one process drawing for several files).
    const char* v = std::getenv("LNG_ITEM_TRACE");
    const std::string path = v ? v : "";
    // A changed path forgets the last text, so the new file is written even when its lines equal
    // the old file's.
    if (path != g_path) {
        g_path = path;
        g_written.clear();
    }
    g_lines.clear();
    g_nav.clear();
}

void item_trace(const char* name, bool enabled) {
    if (g_path.empty()) return;
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    char line[160];
    std::snprintf(line, sizeof line, "%s %d %d %d %d %d\n", name, int(a.x * scale.x), int(a.y * scale.y),
                  int((b.x - a.x) * scale.x), int((b.y - a.y) * scale.y), enabled ? 1 : 0);
    g_lines += line;
    if (ImGui::IsItemFocused() && !GImGui->NavDisableHighlight) g_nav = name;
}

void item_trace_view(int view) {
    if (g_path.empty()) return;
    g_lines += "view_" + std::to_string(view) + " 0 0 0 0 1\n";
}

const char* item_trace_nav_name() { return g_nav_last.c_str(); }

void item_trace_end_frame() {
    g_nav_last = g_nav;
    if (g_path.empty()) return;
    if (!g_nav.empty()) g_lines += "nav_" + g_nav + " 0 0 0 0 1\n";
    if (g_lines == g_written) return;
    // After a failed write g_written keeps its old value, so the next frame with these lines tries
    // again.
    if (psx::atomic_write_file(g_path, g_lines, nullptr)) g_written = g_lines;
}
