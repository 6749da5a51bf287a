// The Vulkan renderer presenting in the game window: bringing it up on the window, handing it the
// host's overlay images, and the picture of each frame.
#pragma once

#include <cstdint>

struct SDL_Window;
struct GpuDisplayInfo;

// Brings Vulkan up on the window (made with SDL_WINDOW_VULKAN); true when the window now
// presents through it. On false everything Vulkan made is released again.
bool vk_window_open(SDL_Window* window);
bool vk_window_active();
void vk_window_close();
// boxed keeps the picture at 4:3 inside a wider window.
void vk_window_present_vram(const GpuDisplayInfo& info, int w, int h, bool boxed);
// The native-wide surface of the display, h rows; false when there is none to show.
bool vk_window_present_wide(const GpuDisplayInfo& info, int h);
void vk_window_present_image(const uint32_t* pixels, int w, int h, bool depth24);
void vk_window_present_blank();
