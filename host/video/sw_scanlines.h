// Scanlines over the software presenter's picture.
#pragma once

struct SDL_Renderer;

// How much a window row at phase 0..1 within a picture line darkens (0 none, 1 black).
float sw_scanline_darkening(float phase, float strength, float gate);
// Draws the scanlines of the look in force over the picture at (x, y, w, h) in the renderer's
// logical coordinates, the picture having `lines` lines; nothing when scanlines are off or the
// picture is not magnified.
void sw_scanlines_draw(SDL_Renderer* renderer, int x, int y, int w, int h, int lines);
// Forgets the mask (the renderer that owns it is going away).
void sw_scanlines_release();
