// Shared by the built-in provider's model side and its drawing side.
#pragma once

#include <mutex>

struct DravikRuntimeUi;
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
}  // namespace dui_psx
