// The picture, audio, rewind and resolution requests the built-in enhancement plugins leave for the
// host's video and audio set-up, and the parsers of their option texts.
#pragma once

#include <cstdint>

extern "C" {

struct PsxHostEnhRequests {
    int32_t crt_requested;
    int32_t crt_screen_kind;
    int32_t crt_scanlines;
    int32_t crt_scanline_strength;
    int32_t image_requested;
    int32_t image_smoothing;
    int32_t image_texture_filter;
    int32_t image_fmv_filter;
    int32_t image_dithering;
    int32_t audio_requested;
    int32_t rewind_requested;
    int32_t rewind_depth;
    int32_t rewind_interval;
    int32_t resolution_requested;
    int32_t resolution;
    int32_t resolution_minimum;
    int32_t resolution_supersample;
    int32_t resolution_dynamic;
    int32_t post_requested;
    int32_t post_antialiasing;
    int32_t post_bloom;
    int32_t post_bloom_strength;
    int32_t post_shader;
    char post_shader_path[4096];
};

// The internal-resolution choices are the settings' own table, KestrivelV4::k_psx_ir_presets
// (config/config_values.h).

void psx_host_enh_reset();
void psx_host_enh_request_crt(int kind, int scanlines, int strength);
void psx_host_enh_request_image(int smoothing, int texture_filter, int fmv_filter);
void psx_host_enh_request_image_dithering(int value);
void psx_host_enh_request_audio();
void psx_host_enh_request_rewind(int depth, int interval);
void psx_host_enh_request_resolution(int code);
void psx_host_enh_request_resolution_options(int minimum, int supersample, int dynamic);
void psx_host_enh_request_post(int aa, int bloom, int strength, int shader, const char* path);
void psx_host_enh_requests(PsxHostEnhRequests* out);
void psx_host_enh_set_live_applier(void (*fn)());
// 0 when no applier is set, else runs it and answers 1.
int psx_host_enh_apply_live();
void psx_host_enh_set_resolution_applier(int (*fn)());
// 1 when an applier is set and it reported a change, else 0.
int psx_host_enh_apply_resolution_live();

// 0 or 120..8192 lines: stored, 1; anything else refused, 0.
int psx_mod_set_internal_resolution(uint32_t lines);
uint32_t psx_mod_internal_resolution_request();
void psx_mod_internal_resolution_reset();

int psx_host_enh_parse_screen_kind(const char* text);
int psx_host_enh_parse_tristate(const char* text);
int psx_host_enh_parse_strength(const char* text);
int psx_host_enh_parse_smoothing(const char* text);
int psx_host_enh_parse_dithering(const char* text);
int psx_host_enh_parse_texture_filter(const char* text);
int psx_host_enh_parse_fmv_filter(const char* text);
int psx_host_enh_parse_rewind_depth(const char* text);
int psx_host_enh_parse_rewind_interval(const char* text);
int psx_host_enh_parse_internal_resolution(const char* text);
int psx_host_enh_parse_resolution_min(const char* text);
int psx_host_enh_parse_supersample(const char* text);
int psx_host_enh_parse_post_aa(const char* text);
}
