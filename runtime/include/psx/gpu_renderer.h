// Renderer facade and the backend table shared by the software, OpenGL and Vulkan renderers.
// The slot order and signatures of GpuRenderBackend are the binding contract between the GPU
// command processor and every backend; backends include this header unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

// Puts one calling surface in front of three renderers: the GPU side calls the gr_ functions, most
// of which mirror the name and arguments of a slot in GpuRenderBackend, the table of function
// pointers a renderer fills. Blending, masking, texture window, modulation colour, draw area and
// offset are not draw arguments, so they are set by calls of their own ahead of the primitives
// they apply to. Compile-time checks pin the size and order of the table. The bit-exact reference
// path stands apart and receives its inputs in records instead of slots. The CLUT state is used
// here only by pointer or reference, so a forward declaration is enough.
struct GpuClutCacheState;

// 49 pointer-sized slots: the name, then 48 operations. Null marks an absent optional operation.
struct GpuRenderBackend {
    // The only slot that is data and not an operation, which is why gpu_backend_slot_required
    // counts from 1.
    const char* name;                                               // 0
    void (*init)(uint16_t* vram);                                   // 1
    void (*set_scale)(int scale);                                   // 2
    int (*scale)();                                                 // 3
    int (*set_texture_filter)(int on);                              // 4
    int (*texture_filter)();                                        // 5
    // Slots 6 to 9 hold state that the drawing signatures leave out. A primitive is drawn with
    // whatever was set last, so a change has to arrive before the draw it is meant for.
    void (*set_semi_transparency)(int enabled, int mode);           // 6
    void (*set_mask_bits)(int set_on_draw, int check_before_draw);  // 7
    void (*set_texture_window)(uint32_t word);                      // 8
    // Slots 18, 21 and 22 have no colour argument, so their modulation colour and raw flag come
    // through here. Slot 19 brings its own vertex colours and its own raw flag.
    void (*set_color_modulation)(int r, int g, int b, int raw);     // 9
    // Slots 10 to 13 lie outside both ranges of gpu_backend_slot_required and may be null, so a
    // caller has to test the pointer first. The same holds for slots 34 to 48.
    void (*set_precise_triangle)(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2);                                                     // 10
    void (*set_perspective_triangle)(int enabled, float w0, float w1, float w2);                  // 11
    void (*set_dither)(int enabled);                                                              // 12
    void (*set_skip_field)(int parity);                                                           // 13
    void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);                               // 14
    void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);                              // 15
    // Flat primitives take a 16-bit colour and shaded ones a 24-bit colour. Mixing them up still
    // compiles, because the wider value narrows silently: 0x00FF0000 passed as a uint16_t becomes
    // 0.
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);  // 16
    void (*draw_gouraud_triangle)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                  uint32_t c2);  // 17, 24-bit colours
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                   int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);  // 18
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                          uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                          uint16_t clut_y, uint16_t texpage, int raw);  // 19
    void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);                // 20
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);  // 21
    // Takes texture coordinates for both corners, where slot 21 gets only the starting u and v
    // beside the size. Texture extent and screen extent can therefore differ here.
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage);                                 // 22
    void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour);                                   // 23
    void (*draw_shaded_line)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);  // 24, 24-bit colours
    // The stride counts bytes although out points to 32-bit pixels: tightly packed rows of 640
    // pixels have a stride of 2560, not 640.
    int (*render_display)(uint32_t* out, int stride_bytes, int x, int y, int w, int h);                   // 25
    int (*render_display_hires)(uint32_t* out, int stride_bytes, int x, int y, int w, int h);             // 26
    void (*vram_write)(int x, int y, uint16_t pixel);                                                     // 27
    uint16_t (*vram_read)(int x, int y);                                                                  // 28
    // Slots 29 and 30 have no stride argument, unlike the display read-outs, so a caller with a
    // padded image has to pack its rows first.
    void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* pixels);                         // 29
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* out);                                 // 30
    void (*set_draw_area)(int left, int top, int right, int bottom);                                      // 31
    void (*get_draw_area)(int* left, int* top, int* right, int* bottom);                                  // 32
    void (*set_draw_offset)(int x, int y);                                                                // 33
    void (*wide_configure)(int width, int margin);                                                        // 34
    void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);                           // 35
    void* (*wide_set_target)(int fb_base_x);                                                              // 36
    // The wide slots that clear or read a surface name it by fb_base_x. This one has no such
    // argument, as it ends the targeting that slot 36 began.
    void (*wide_disable_target)();                                                                        // 37
    void (*wide_clear)(int fb_base_x, int first_row, int rows, uint16_t colour);                          // 38
    void (*wide_clear_margins)(int fb_base_x, int first_row, int rows, uint16_t colour, int sides);       // 39
    int (*render_wide_display)(uint32_t* out, int stride_bytes, int fb_base_x, int first_row, int rows);  // 40
    int (*wide_dump_full)(uint32_t* out, int capacity, int* out_w, int* out_h, int fb_base_x);            // 41
    // Belongs in purpose with slots 10 and 11 but keeps its place down here, since moving it up
    // would renumber each slot in between.
    void (*set_depth_triangle)(int enabled, float z0, float z1, float z2);                                // 42
    void (*hd_texture_note)(int kind, int a, int b, int c, int d, int e, int f);                          // 43
    void (*vram_upload_open)(int open);                                                                   // 44
    void (*wide_feedback_rect)(int src_fb_base_x, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b,
                               int raw, int blend);  // 45
    void (*display_mode_changed)();                  // 46
    void (*clut_cache_clear)();                      // 47
    // The CLUT cache into a save state (restore 0) or back from one (restore 1).
    void (*clut_cache_state)(GpuClutCacheState* state, int restore);  // 48
};

// Catches a slot added or removed without the count being changed; with 8-byte pointers the table
// is 392 bytes. Two slots that trade places leave the size as it is, so the offset checks below
// are needed as well.
static_assert(sizeof(GpuRenderBackend) == 49 * sizeof(void*), "the backend table has 49 slots");
// Compares a member's real offset with its slot number times the pointer size, so slot 10 must
// start at byte 80 where pointers have 8 bytes. This matters most for neighbours of one type:
// set_dither and set_skip_field are both void (*)(int), and a table filled by position would
// compile with the two exchanged.
#define GPU_BACKEND_SLOT_AT(member, slot) \
    static_assert(offsetof(GpuRenderBackend, member) == (slot) * sizeof(void*), #member " sits in slot " #slot)
GPU_BACKEND_SLOT_AT(name, 0);
GPU_BACKEND_SLOT_AT(init, 1);
GPU_BACKEND_SLOT_AT(set_scale, 2);
GPU_BACKEND_SLOT_AT(scale, 3);
GPU_BACKEND_SLOT_AT(set_texture_filter, 4);
GPU_BACKEND_SLOT_AT(texture_filter, 5);
GPU_BACKEND_SLOT_AT(set_semi_transparency, 6);
GPU_BACKEND_SLOT_AT(set_mask_bits, 7);
GPU_BACKEND_SLOT_AT(set_texture_window, 8);
GPU_BACKEND_SLOT_AT(set_color_modulation, 9);
GPU_BACKEND_SLOT_AT(set_precise_triangle, 10);
GPU_BACKEND_SLOT_AT(set_perspective_triangle, 11);
GPU_BACKEND_SLOT_AT(set_dither, 12);
GPU_BACKEND_SLOT_AT(set_skip_field, 13);
GPU_BACKEND_SLOT_AT(fill_rect, 14);
GPU_BACKEND_SLOT_AT(copy_rect, 15);
GPU_BACKEND_SLOT_AT(draw_flat_triangle, 16);
GPU_BACKEND_SLOT_AT(draw_gouraud_triangle, 17);
GPU_BACKEND_SLOT_AT(draw_textured_triangle, 18);
GPU_BACKEND_SLOT_AT(draw_shaded_textured_triangle, 19);
GPU_BACKEND_SLOT_AT(draw_flat_rect, 20);
GPU_BACKEND_SLOT_AT(draw_textured_rect, 21);
GPU_BACKEND_SLOT_AT(draw_textured_rect_scaled, 22);
GPU_BACKEND_SLOT_AT(draw_line, 23);
GPU_BACKEND_SLOT_AT(draw_shaded_line, 24);
GPU_BACKEND_SLOT_AT(render_display, 25);
GPU_BACKEND_SLOT_AT(render_display_hires, 26);
GPU_BACKEND_SLOT_AT(vram_write, 27);
GPU_BACKEND_SLOT_AT(vram_read, 28);
GPU_BACKEND_SLOT_AT(vram_transfer_in, 29);
GPU_BACKEND_SLOT_AT(vram_transfer_out, 30);
GPU_BACKEND_SLOT_AT(set_draw_area, 31);
GPU_BACKEND_SLOT_AT(get_draw_area, 32);
GPU_BACKEND_SLOT_AT(set_draw_offset, 33);
GPU_BACKEND_SLOT_AT(wide_configure, 34);
GPU_BACKEND_SLOT_AT(wide_set_view, 35);
GPU_BACKEND_SLOT_AT(wide_set_target, 36);
GPU_BACKEND_SLOT_AT(wide_disable_target, 37);
GPU_BACKEND_SLOT_AT(wide_clear, 38);
GPU_BACKEND_SLOT_AT(wide_clear_margins, 39);
GPU_BACKEND_SLOT_AT(render_wide_display, 40);
GPU_BACKEND_SLOT_AT(wide_dump_full, 41);
GPU_BACKEND_SLOT_AT(set_depth_triangle, 42);
GPU_BACKEND_SLOT_AT(hd_texture_note, 43);
GPU_BACKEND_SLOT_AT(vram_upload_open, 44);
GPU_BACKEND_SLOT_AT(wide_feedback_rect, 45);
GPU_BACKEND_SLOT_AT(display_mode_changed, 46);
GPU_BACKEND_SLOT_AT(clut_cache_clear, 47);
// A new operation goes after this one, with its own check here and a higher count in the size
// assertion. Put in the middle, it would shift the later members and make their checks fail.
GPU_BACKEND_SLOT_AT(clut_cache_state, 48);
#undef GPU_BACKEND_SLOT_AT

// Slots every table must fill: 1-9 and 14-33.
inline bool gpu_backend_slot_required(int slot) { return (slot >= 1 && slot <= 9) || (slot >= 14 && slot <= 33); }

// A const object at namespace scope has internal linkage by default. The defining file has to see
// this extern declaration, or the table would stay invisible to the linker.
extern const GpuRenderBackend SW_BACKEND;

// Inputs of the bit-exact reference raster path (filled by the reference GPU runtime).
struct SourceTextureInfo {
    // One packed word per vertex, in the order of the x and y arrays given to
    // gr_draw_source_triangle: u 0x20 with v 0x40 is 0x4020.
    uint32_t uv[3];  // u bits 0-7, v bits 8-15
    uint32_t window;
    uint16_t texpage;
    uint16_t clut;
    uint32_t raw;
    uint32_t palette_load;
};
// A GP0 drawing command that is not a polygon (line, fill, copy, rectangle) for the reference path.
struct SourceBlockRequest {
    // Borrowed, not owned, and passed without a word count. The array has to hold the complete
    // command and outlive the call.
    const uint32_t* command;  // the command words w0, w1, ...
    // For example 0x1205 is texture page 5 with dithering (0x200) and x-flip (0x1000) on.
    uint32_t draw_mode;       // GP0 E1 bits: texture page 0-8, dither 9, x-flip 12, y-flip 13
    uint32_t window;          // GP0 E2 layout
    // The offset is already in these values, so adding it again would move the block twice: a
    // vertex at 100 under an offset of 320 arrives as 420.
    int32_t x, y;             // first vertex plus the drawing offset
    int32_t interlace;        // rows whose parity equals skip_parity are not drawn
    // The clip corners travel with the request, whereas gr_draw_source_triangle has no argument
    // for them.
    int32_t clip_x1, clip_y1, clip_x2, clip_y2;
    // Counts only while interlace is on; a value of 1 then leaves rows 1, 3, 5 and so on
    // untouched.
    int32_t skip_parity;
};

// --- backend choice ---
void gr_set_backend(int kind);  // 1 OpenGL, 2 Vulkan, anything else software
// Need not equal the number given to gr_set_backend: a kind such as 7 selects software, which is
// reported as 0.
int gr_backend();               // 0 software, 1 OpenGL, 2 Vulkan
void gr_refresh_backend();
void gr_init(uint16_t* vram);

// --- state ---
void gr_set_scale(int scale);
int gr_scale();
int gr_set_texture_filter(int on);
int gr_texture_filter();
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_on_draw, int check_before_draw);
void gr_set_texture_window(uint32_t word);
void gr_set_color_modulation(int r, int g, int b, int raw);
// The slot behind this is optional and returns nothing, so the int result is the facade's own. The
// perspective, depth and dither setters below have the same form.
int gr_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int gr_set_perspective_triangle(int enabled, float w0, float w1, float w2);
int gr_set_depth_triangle(int enabled, float z0, float z1, float z2);
int gr_set_dither(int enabled);
// The player's dithering choice: 0 off, 1 the console's 4x4 pattern on native pixels, 2 on the
// target's pixels. The game's draw mode bit 9 still decides whether a primitive is dithered.
void gr_set_dithering_mode(int mode);
// The player's mode and the game's bit must both allow dithering: mode 0 suppresses it even with
// bit 9 set, and a clear bit 9 leaves a primitive undithered in modes 1 and 2.
int gr_dithering_mode();
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int* left, int* top, int* right, int* bottom);
void gr_set_draw_offset(int x, int y);
int gr_display_mode_changed();
// GP0(01h), GP1(01h) and a state load: the next textured primitive loads its CLUT afresh.
void gr_clut_cache_clear();
// The cache of the renderer drawing now, for a save state; the restore gives it to the software
// renderer too, which draws some primitives for every backend.
void gr_clut_cache_save(GpuClutCacheState* state);
// The entries must come from the state and not from VRAM, which may have been overwritten since
// they were loaded. On a state load this has to follow gr_clut_cache_clear, because a later clear
// would drop the restored entries. A state of size 0 stands for an empty cache.
void gr_clut_cache_restore(const GpuClutCacheState& state);

// --- drawing ---
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
// Vertex order can affect the result. When two vertices share the leftmost x, gpu_plane_core takes
// the later one: x values 5, 5, 9 give vertex 1. Exchanging the first two moves the point the
// truncated gradients start from and may change a channel slightly.
void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
// c0 belongs to the first vertex, not to the first pixel drawn. gpu_line_walk starts a line from
// (10, 0) to (0, 0) at its second vertex, so there c1 comes first.
void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);

// --- read-out and VRAM access ---
int gr_render_display(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
// The pixel arrives as 32 bits although slot 27 takes 16, so only the low half can reach VRAM.
void gr_vram_write(int x, int y, uint32_t pixel);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
// Announces the rectangle without any data; gr_vram_upload_commit names the rectangle again and
// supplies the pixels.
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels);
int gr_vram_upload_set_open(int flag);

// --- wide surfaces (optional slots) ---
int gr_wide_supported();
int gr_wide_configure(int width, int margin);
int gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void* gr_wide_set_target(int fb_base_x);
int gr_wide_disable_target();
int gr_wide_clear(int fb_base_x, int first_row, int rows, uint16_t colour);
int gr_wide_clear_margins(int fb_base_x, int first_row, int rows, uint16_t colour, int sides);
int gr_render_wide_display(uint32_t* out, int stride_bytes, int fb_base_x, int first_row, int rows);
// Takes a capacity for out and reports the dimensions through out_w and out_h, where
// gr_render_wide_display takes a stride and a row range from its caller.
int gr_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int fb_base_x);
int gr_wide_feedback_rect(int src_fb_base_x, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                          int blend);

// --- bit-exact reference path ---
int gr_draw_source_triangle(const int32_t x[3], const int32_t y[3], const uint32_t colour[3], int gouraud, int dither,
                            int interlace, int skip_parity, const SourceTextureInfo* tex, uint32_t* cost);
// Position, clip and interlace all come in the request, with coordinates that already include the
// offset. The cost goes back through the pointer, separately from the int result.
int gr_draw_source_block(const SourceBlockRequest* request, uint32_t* cost);
void gr_source_texture_control(int event, uint32_t page_word);
