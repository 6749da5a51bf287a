// The on-screen display: a timed message, a status line, two diagnostic lines, the volume bar and
// the REC indicator, composed as small ARGB8888 images and drawn over the picture. It also owns the
// master volume. Emulation thread only, except host_volume_get (read by the audio thread).
#pragma once
#include <cstdint>

struct SDL_Renderer;

void host_osd_push(const char* text, int ms);
// The message shown now ("" when none, or once it has expired).
const char* host_osd_last();
int host_osd_set_status(const char* text);
int host_osd_set_diagnostics(const char* line1, const char* line2);
void host_osd_show_volume(int percent, int ms);
void host_osd_set_rec(int on);

int host_volume_get();
void host_volume_set(int volume);
int host_volume_adjust(int delta);

// Where the open menu's full-screen image comes from and whether a menu is open (the host's menus
// fill it at start-up; null for none). An open menu keeps the picture presenting.
typedef int (*HostOsdMenuImage)(const uint32_t** pixels, int* width, int* height);
void host_osd_set_menu_source(HostOsdMenuImage image, int (*open)());
// A menu with a message line of its own takes the messages pushed while it is open: the sink shows
// the text there and returns 1, and the message is kept (host_osd_last) but not drawn over the
// menu's header; 0 leaves it to the on-screen display. Null removes the sink. A message pushed
// before a menu opened is not drawn while the menu is open.
void host_osd_set_message_sink(int (*sink)(const char* text));

int host_osd_needs_present();
int host_osd_present_done();
int host_osd_image(const uint32_t** pixels, int* width, int* height);
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
int host_osd_rec_image(const uint32_t** pixels, int* width, int* height);

// Draws everything onto the software presentation's renderer.
void host_osd_draw_sdl(SDL_Renderer* renderer);
// Draws a panel that slides up from the bottom edge (the rewind view's): stretched to the full width,
// slide 0 hidden and 1 fully shown.
void host_osd_draw_panel_sdl(SDL_Renderer* renderer, const uint32_t* pixels, int w, int h, float slide);
// Releases the textures made for a renderer before it is destroyed.
void host_osd_release_textures();
