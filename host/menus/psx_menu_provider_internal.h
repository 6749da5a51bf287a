// Shared by the built-in provider's model side and its drawing side.
#pragma once

#include <mutex>

#include <cstddef>

struct DravikRuntimeUi;
struct DravikRuntimeUiItem;
struct PsxMenuHost;
struct SDL_Window;

namespace dui_psx {
std::mutex& lock();
// The model; callers hold the lock.
DravikRuntimeUi* model();
// 0 toggles the menu; other codes go to the model as a fresh press. Callers hold the lock.
void input(int code);
void set_window(SDL_Window* window);
float display_scale();
// Draws the open menu over the current GL framebuffer (takes the lock).
void draw(int width, int height);
// Releases the private ImGui context and its OpenGL objects (takes the lock).
void release_gl();
// The launcher rows (players' deadzones, the player settings package) for the host's table: at most
// room items written, their count returned. The rows' texts stay valid until the next build.
size_t launcher_rows_build(const PsxMenuHost* host, DravikRuntimeUiItem* items, size_t room);
// 1 with *out set for a launcher row, else 0.
int launcher_rows_get(const DravikRuntimeUiItem* item, int* out);
// -1 for an item that is not a launcher row; else 1 when taken, 0 when refused.
int launcher_rows_set(const DravikRuntimeUiItem* item, int value);
}  // namespace dui_psx
