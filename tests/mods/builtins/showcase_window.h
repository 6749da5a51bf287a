// The real program in a visible window on an Xvfb screen of its own, running the showcase guest
// (tests/guest/mods_showcase.c) with a chosen set of packages: the screen grabbed from the X server
// once the guest finished its disc read, and what the program printed and recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "program_folder.h"

namespace showcase {

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// A program folder with the bundled packages beside the program, the showcase disc and a data
// folder whose mods/state.toml turns packages on.
struct Folder : testsupport::ProgramFolder {
    std::filesystem::path disc, data;
    Folder();
    // state.toml with these packages and features on; values are "key = \"value\"" lines of the
    // feature, resources likewise.
    struct Package {
        std::string id, feature, values, resources;
    };
    void enable(const std::vector<Package>& packages) const;
};

struct Options {
    std::vector<std::string> args;  // after --renderer
    std::vector<std::string> env;
    bool debug_switch = true;           // PSX_DEBUG_SERVER=1
    std::string before_grab;            // shell lines run in the X session just before the grab
    std::string after_grab;             // and just after it
    bool record_sound = false;          // SDL's disk driver into sound.raw
    bool wait_enhanced_audio = false;   // until the high-quality mix is in use (or 30 s)
    std::vector<std::string> requests;  // debug-server requests sent after the grab
    // Before the grab, this request is repeated (for up to a minute) until its reply's field is
    // above 0.
    std::string wait_request, wait_field;
};

struct Seen {
    bool ok = false;
    std::string error, log;
    Picture screen;              // the whole X screen
    Rect window;                 // the game window on it
    Rect picture;                // the 4:3 picture inside the window
    std::vector<int16_t> sound;  // interleaved stereo
    std::vector<std::string> replies;
    uint32_t ram_mib = 0, read_vblanks = 0;
    // The screen point of guest pixel (gx, gy) of the 320x240 picture.
    int sx(double gx) const { return picture.x + int(gx * picture.w / 320.0); }
    int sy(double gy) const { return picture.y + int(gy * picture.h / 240.0); }
    // Screen pixels of the guest rectangle.
    Rect guest(int gx, int gy, int gw, int gh) const {
        return Rect{sx(gx), sy(gy), sx(gx + gw) - sx(gx), sy(gy + gh) - sy(gy)};
    }
};

Seen window_run(const Folder& f, const std::string& renderer, const Options& options = {});

// The pixels of the rectangle whose colour differs from the other picture's by more than `tolerance`
// in any channel.
int differing(const Picture& a, const Picture& b, const Rect& at, int tolerance = 8);
// Mean of each channel over the rectangle.
void mean(const Picture& p, const Rect& at, double out[3]);
// Largest difference between the mean red of two rows inside the rectangle (scanlines).
double row_contrast(const Picture& p, const Rect& at);
// Pixels of the rectangle for which keep(r, g, b) holds.
template <typename F>
int count(const Picture& p, const Rect& at, F keep) {
    int n = 0;
    for (int y = std::max(at.y, 0); y < std::min(at.y + at.h, p.h); y++)
        for (int x = std::max(at.x, 0); x < std::min(at.x + at.w, p.w); x++) {
            const uint8_t* c = p.at(x, y);
            n += keep(c[0], c[1], c[2]) ? 1 : 0;
        }
    return n;
}
// The picture as a PNG for a look by eye (BUILTIN_WINDOW_KEEP=prefix keeps them).
void keep(const Seen& run, const std::string& name);

}  // namespace showcase
