// Runs one of our guest scenes in the real program, headless on the software renderer, on a
// hidden OpenGL context under Xvfb or in a hidden Vulkan window under Xvfb, and collects what a tool sees from outside:
// the screenshot_file and screenshot_hires pictures, the mailbox and the RAM the scene read VRAM into, the coherence
// ring, and the log. Scenes (tests/guest/render_scene.h) end by writing SCENE_DONE.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "program_folder.h"

namespace rendertest {

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

struct SceneRun {
    bool done = false;    // the scene finished and everything was collected
    std::string error;    // why not
    Picture file, hires;  // hires stays empty when the program refuses it (a 24-bit display)
    int hires_scale = 0;
    std::string hires_reply;
    std::vector<uint8_t> mailbox;   // the mailbox header and the first result words
    std::vector<uint8_t> readback;  // the words the scene read with GP0 C0h
    std::string coherence;          // the gl_coh_ring reply (OpenGL runs)
    std::string batch_sites;        // the batch_sites reply (OpenGL runs)
    // The render_thread reply once the scene finished, and again after the screenshots (OpenGL runs).
    std::string render_thread_done, render_thread_shots;
    std::vector<std::string> replies;  // to the extra requests, in order
    std::string log;
    int exit_code = -1;
};

// The 15-bit pattern our scenes fill VRAM with (pattern_pixel of tests/guest/render_scene.h).
inline uint16_t pattern_pixel(uint32_t i, uint32_t seed) {
    const uint32_t r = (i * 7u + seed) & 31u, g = (i * 3u + seed * 5u) & 31u, b = (i * 11u + seed * 3u) & 31u;
    const uint32_t mask = ((i + seed) % 13u) == 0u ? 0x8000u : 0u;
    return uint16_t(r | g << 5 | b << 10 | mask);
}

enum class Renderer { software, opengl, vulkan };

struct SceneOptions {
    Renderer renderer = Renderer::software;
    int scale = 1;
    std::vector<std::string> env;
    // Scenes that redraw on request (tests/guest/render_scene.h): once finished, a screenshot_hires
    // is taken and the scene asked to redraw this many times before the pictures are collected.
    int redraws = 0;
    // Called with the debug port once the scene finished, before the redraws.
    std::function<void(int port)> finished = nullptr;
};

SceneRun run_scene(const testsupport::ProgramFolder& folder, const std::string& guest, const SceneOptions& options);
// The same, sending the extra debug requests once everything else is collected.
SceneRun run_scene(const testsupport::ProgramFolder& folder, const std::string& guest, const SceneOptions& options,
                   const std::vector<std::string>& requests);

// The first pixel where two pictures differ, comparing each channel's top 5 bits when
// five_bit is set; "" when they are equal.
std::string picture_difference(const Picture& a, const Picture& b, bool five_bit);

// The first pixel where a 5-bit channel of the two pictures differs by more than levels; "" when none.
std::string picture_difference_within(const Picture& a, const Picture& b, int levels);

// How closely a picture matches a reference on 5-bit channels: pixels equal on every channel,
// and pixels off by more than one level on some channel. Empty when the sizes differ.
struct Parity {
    int pixels = 0, exact = 0, beyond_one = 0;
    double percent() const { return pixels ? 100.0 * exact / pixels : 0.0; }
    // At least 99 % exact and none beyond one level.
    bool good() const { return pixels > 0 && int64_t(exact) * 100 >= int64_t(pixels) * 99 && beyond_one == 0; }
};
// Our guest scenes that draw into the displayed picture, for the parity tables.
inline constexpr const char* kParityScenes[] = {"scene_xfer",    "scene_copy",       "scene_fill",
                                                "scene_depth24", "scene_prims",      "scene_sprites",
                                                "scene_textris", "scene_drawn_copy", "scene_gouraud"};
Parity picture_parity(const Picture& reference, const Picture& picture);
// One line of the parity table.
std::string parity_row(const std::string& renderer, const std::string& scene, const Parity& p);

}  // namespace rendertest
