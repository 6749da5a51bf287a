// Scanlines on the software presenter: a black mask with one row per window row, blended over the
// picture, so that a window row darkens as it does on the OpenGL and Vulkan presenters:
// colour x (1 - strength x gate x (1 - sin(pi x phase))), fading in from 1x to 2x magnification.
// A mask of fixed rows per line, scaled, never reaches a line's edge: at 2x it stopped at 80 %.
#include "host/video/sw_scanlines.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/video/look.h"

namespace {

SDL_Texture* s_mask = nullptr;
int s_mask_lines = 0, s_mask_rows = 0;
int s_mask_level = -1;  // strength x gate in 1/1000

}  // namespace

float sw_scanline_darkening(float phase, float strength, float gate) {
    return strength * gate * (1.0f - std::sin(3.14159265f * phase));
}

void sw_scanlines_draw(SDL_Renderer* renderer, int x, int y, int w, int h, int lines) {
    if (!renderer || !g_video_scanlines || lines <= 0 || w <= 0 || h <= 0) return;
    float scale_x = 1.0f, scale_y = 1.0f;
    SDL_RenderGetScale(renderer, &scale_x, &scale_y);
    const float gate = std::clamp(float(h) * scale_y / float(lines) - 1.0f, 0.0f, 1.0f);
    const float strength = std::clamp(g_video_scanline_strength, 0.0f, 1.0f);
    const int level = int(std::lround(strength * gate * 1000.0f));
    if (level <= 0) return;
    // The window's own rows (the renderer's scale applied), each darkened at its centre.
    const int rows_out = std::max(1, int(std::lround(float(h) * scale_y)));
    if (!s_mask || s_mask_lines != lines || s_mask_rows != rows_out || s_mask_level != level) {
        if (s_mask && s_mask_rows != rows_out) {
            SDL_DestroyTexture(s_mask);
            s_mask = nullptr;
        }
        if (!s_mask) {
            s_mask = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, rows_out);
            if (!s_mask) return;
            SDL_SetTextureBlendMode(s_mask, SDL_BLENDMODE_BLEND);
            SDL_SetTextureScaleMode(s_mask, SDL_ScaleModeNearest);
        }
        std::vector<uint32_t> rows(static_cast<size_t>(rows_out));
        const double per_row = double(lines) / double(rows_out);
        for (size_t r = 0; r < rows.size(); r++) {
            // A quarter line on, as the other presenters: a 2x picture's rows fall on a line's middle
            // and on its edge, so they alternate bright and dark.
            const double line = (double(r) + 0.5) * per_row + 0.25;
            const float phase = float(line - std::floor(line));
            const float a = sw_scanline_darkening(phase, strength, gate);
            rows[r] = uint32_t(std::lround(std::clamp(a, 0.0f, 1.0f) * 255.0f)) << 24;
        }
        SDL_UpdateTexture(s_mask, nullptr, rows.data(), 4);
        s_mask_lines = lines;
        s_mask_rows = rows_out;
        s_mask_level = level;
    }
    const SDL_Rect dst{x, y, w, h};
    SDL_RenderCopy(renderer, s_mask, nullptr, &dst);
}

void sw_scanlines_release() {
    if (s_mask) SDL_DestroyTexture(s_mask);
    s_mask = nullptr;
    s_mask_lines = s_mask_rows = 0;
    s_mask_level = -1;
}
