// Replays a GP0/GP1 word script through the GPU and writes the resulting VRAM as raw
// little-endian 16-bit pixels and as a PNG, and the displayed picture as PREFIX.display.png.
//
// Script lines: "gp0 HEX", "gp1 HEX", "src HEX" (GP0 source address), "read N" (print N GPUREAD
// words), "stat" (print GPUSTAT). Blank lines and lines starting with '#' are ignored.
//
// "gpu_replay --guest-stream SCRIPT OUT.c" instead writes the script's GP0/GP1 words as a C array
// for a guest program, one record per command: header (kind << 24 | word count), then the words.
// Kinds: 0 GP0 words the CPU stores itself (VRAM uploads), 1 a GP1 word, 2 a GP0 command packet
// for the DMA ordering table.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/machine.h"
#include "psx/switches.h"

namespace {
// Succeeds only when the whole string is one number that fits 32 bits; out is left untouched on
// failure. Empty text is refused first because strtoull would consume nothing, stop at the
// terminator and look like a valid 0. A minus sign is refused because strtoull would negate the
// value into the unsigned range.
bool parse_u32(const std::string& text, int base, uint32_t* out) {
    if (text.empty()) return false;
    // strtoull sets errno on overflow but never clears it, so a stale value would reject good
    // input.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (errno || *end != '\0' || v > 0xFFFFFFFFull || text[0] == '-') return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Write callback for stb_image_write; ctx is the string that encode_png was given. It appends, so
// output arriving in several pieces ends up joined in order.
void append_png(void* ctx, void* data, int size) {
    auto* buf = static_cast<std::string*>(ctx);
    buf->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// Reorders each ARGB word into the R, G, B, A byte sequence stb expects: 0xFF102030 becomes 10 20
// 30 FF. The argb vector must hold w * h pixels.
bool encode_png(const std::vector<uint32_t>& argb, int w, int h, std::string* png) {
    std::vector<uint8_t> rgba(argb.size() * 4);
    for (size_t i = 0; i < argb.size(); i++) {
        rgba[i * 4 + 0] = static_cast<uint8_t>(argb[i] >> 16);
        rgba[i * 4 + 1] = static_cast<uint8_t>(argb[i] >> 8);
        rgba[i * 4 + 2] = static_cast<uint8_t>(argb[i]);
        rgba[i * 4 + 3] = static_cast<uint8_t>(argb[i] >> 24);
    }
    // An empty picture counts as a failure and never reaches the encoder. The last argument is the
    // row stride in bytes.
    return w > 0 && h > 0 && stbi_write_png_to_func(append_png, png, w, h, 4, rgba.data(), w * 4);
}

// The displayed picture as the presenter sees it: a placed canvas, a 24-bit scan-out or the
// plain picture.
bool display_png(std::string* png) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    int w = static_cast<int>(info.width), h = static_cast<int>(info.height);
    std::vector<uint32_t> argb;
    // A placed canvas takes precedence over 24-bit mode, and each branch settles w and h before
    // sizing the buffer, since encode_png relies on the three agreeing.
    if (info.placed) {
        w = static_cast<int>(info.canvas_width);
        h = static_cast<int>(info.canvas_height);
        argb.resize(static_cast<size_t>(w) * h);
        gpu_display_stage_placed(&info, argb.data());
    } else if (info.depth24) {
        // The height is replaced by screen_height here, for both the buffer and the PNG; the width
        // stays info.width.
        h = static_cast<int>(info.screen_height);
        argb.resize(static_cast<size_t>(w) * h);
        gpu_depth24_stage_scanout(&info, argb.data(), info.width, 0);
    } else {
        argb.resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                argb[static_cast<size_t>(y) * w + x] =
                    gpu_display_pixel_argb(&info, static_cast<unsigned>(x), static_cast<unsigned>(y));
    }
    return encode_png(argb, w, h, png);
}
}  // namespace

namespace {
// Words of the GP0 command starting at words[i], or 0 when the script ends inside it.
size_t command_length(const std::vector<uint32_t>& words, size_t i) {
    const uint32_t op = words[i] >> 24;
    const size_t left = words.size() - i;
    // Only the top four bits of each halfword count, so 0x55555555 and 0x50005000 both end a
    // polyline.
    auto terminator = [](uint32_t w) { return (w & 0xF000F000u) == 0x50005000u; };
    // The mask leaves the low three bits and the shading bit free, matching opcodes 0x48 to 0x4F
    // and 0x58 to 0x5F.
    if ((op & 0xE8) == 0x48) {  // polylines: vertices (shaded: colour, vertex) until the terminator
        const size_t step = (op & 0x10) ? 2 : 1;
        size_t vertices = 1;
        // Word 0 is the command with its first colour and word 1 the first vertex. The test waits
        // for two vertices, so a flat line is first checked at word 3 and a shaded one at word 4,
        // where the next colour would stand. A flat line of two vertices plus terminator therefore
        // gives 4.
        for (size_t k = 2; k < left; k += step, vertices++)
            if (vertices >= 2 && terminator(words[i + k])) return k + 1;
        return 0;
    }
    int n = gpu_gp0_command_word_count(op);
    // Guarantees a length of at least one word, so the loop in flush_gp0 moves forward.
    if (n <= 0) n = 1;
    // VRAM uploads carry their pixels after the header words, two to a word and rounded up: a 3x3
    // rectangle adds 5 words. A width of 0 means 1024 and a height of 0 means 512. The size word
    // is read only if it is present.
    if (op >= 0xA0 && op <= 0xBF && left >= 3) {
        const uint32_t size = words[i + 2];
        uint32_t w = size & 0x3FF, h = (size >> 16) & 0x1FF;
        if (w == 0) w = 1024;
        if (h == 0) h = 512;
        n += static_cast<int>((w * h + 1) / 2);
    }
    return static_cast<size_t>(n) <= left ? static_cast<size_t>(n) : 0;
}

// Turns the script into records without running the GPU. Lines other than gp0 and gp1 are skipped,
// so src, read and stat leave no trace in the array. The output is written only after the whole
// script has been converted.
int write_guest_stream(const std::string& script, const std::string& out_path) {
    std::ifstream in(script);
    if (!in) {
        platform::log_error("%s: cannot open the script", script.c_str());
        return 1;
    }
    // Runs of GP0 words, split at each GP1 word.
    std::vector<uint32_t> stream, gp0;
    // A command's words may be spread over many script lines, so they are gathered first and cut
    // into commands here. On failure gp0 is not cleared, which the check after the read loop
    // depends on.
    auto flush_gp0 = [&]() -> bool {
        for (size_t i = 0; i < gp0.size();) {
            const size_t n = command_length(gp0, i);
            if (n == 0) return false;
            const uint32_t op = gp0[i] >> 24;
            const uint32_t kind = (op >= 0xA0 && op <= 0xBF) ? 0 : 2;
            // A three-word drawing packet gets the header 0x02000003, a five-word upload
            // 0x00000005.
            stream.push_back(kind << 24 | static_cast<uint32_t>(n));
            stream.insert(stream.end(), gp0.begin() + static_cast<long>(i), gp0.begin() + static_cast<long>(i + n));
            i += n;
        }
        gp0.clear();
        return true;
    };
    std::string line, cmd, arg;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        cmd.clear();
        arg.clear();
        fields >> cmd >> arg;
        uint32_t value = 0;
        if (cmd != "gp0" && cmd != "gp1") continue;
        if (!parse_u32(arg, 16, &value)) {
            platform::log_error("%s: expected a 32-bit hexadecimal value: %s", script.c_str(), line.c_str());
            return 1;
        }
        if (cmd == "gp0") {
            gp0.push_back(value);
            continue;
        }
        // Pending GP0 words must go out before the GP1 record to keep the script's order. If they
        // end in an incomplete command, the loop stops and the flush below fails again on the same
        // words, which reports the error.
        if (!flush_gp0()) break;
        stream.push_back(1u << 24 | 1u);
        stream.push_back(value);
    }
    if (!flush_gp0()) {
        platform::log_error("%s: the script ends inside a GP0 command", script.c_str());
        return 1;
    }
    std::string text = "/* Generated by gpu_replay --guest-stream from " + script + " */\n";
    text += "const unsigned int scene_stream_words = " + std::to_string(stream.size()) + ";\n";
    text += "const unsigned int scene_stream[] = {";
    char buf[32];
    for (size_t i = 0; i < stream.size(); i++) {
        // Starts a new row every eight words. The comma after the final word is valid in a C
        // initialiser.
        std::snprintf(buf, sizeof(buf), "%s0x%08X,", i % 8 ? " " : "\n    ", stream[i]);
        text += buf;
    }
    text += "\n};\n";
    std::string error;
    if (!platform::atomic_write_file(out_path, text, error)) {
        platform::log_error("%s", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// Replays the script line by line, stopping at the first bad one with status 1, and writes the
// three output files only after the last line has been executed. Wrong usage returns 2.
int main(int argc, char** argv) {
    platform::log_init();
    psx_switches_load();
    if (argc == 4 && std::string(argv[1]) == "--guest-stream") return write_guest_stream(argv[2], argv[3]);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: gpu_replay SCRIPT [OUTPUT_PREFIX] | --guest-stream SCRIPT OUT.c\n");
        return 2;
    }
    const std::string script = argv[1];
    std::string prefix = argc == 3 ? argv[2] : script;
    if (argc == 2) {
        const size_t dot = prefix.find_last_of('.');
        const size_t slash = prefix.find_last_of('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) prefix.resize(dot);
    }

    std::ifstream in(script);
    if (!in) {
        platform::log_error("%s: cannot open the script", script.c_str());
        return 1;
    }

    // The GPU of a fresh machine; no guest runs, so the clock stays at 0.
    psx_cycles_reset_for_boot();
    psx_machine_bring_up(PsxMachineConfig());

    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        line_no++;
        std::istringstream fields(line);
        std::string cmd, arg, extra;
        fields >> cmd;
        // Extraction skips leading blanks, so an indented # line is a comment too.
        if (cmd.empty() || cmd[0] == '#') continue;
        fields >> arg;
        // A third field is an error, so a comment can't follow a command on its line.
        if (fields >> extra) {
            platform::log_error("%s:%d: unexpected text after the argument: %s", script.c_str(), line_no, line.c_str());
            return 1;
        }
        uint32_t value = 0;
        const bool needs_hex = cmd == "gp0" || cmd == "gp1" || cmd == "src";
        // A missing argument leaves arg empty, which parse_u32 refuses, so no command runs with a
        // default of 0.
        if (needs_hex && !parse_u32(arg, 16, &value)) {
            platform::log_error("%s:%d: expected a 32-bit hexadecimal value: %s", script.c_str(), line_no,
                                line.c_str());
            return 1;
        }
        if (cmd == "gp0") {
            gpu_write_gp0(value);
        } else if (cmd == "gp1") {
            gpu_write_gp1(value);
        } else if (cmd == "src") {
            gpu_set_gp0_source(value);
        } else if (cmd == "read") {
            // The count is decimal, unlike the other arguments, and capped at 524,288, the number
            // of pixels in VRAM.
            if (!parse_u32(arg, 10, &value) || value > 1024 * 512) {
                platform::log_error("%s:%d: expected a word count: %s", script.c_str(), line_no, line.c_str());
                return 1;
            }
            for (uint32_t i = 0; i < value; i++) std::printf("gpuread 0x%08X\n", gpu_read_gpuread());
        } else if (cmd == "stat") {
            if (!arg.empty()) {
                platform::log_error("%s:%d: stat takes no argument", script.c_str(), line_no);
                return 1;
            }
            std::printf("gpustat 0x%08X\n", gpu_read_gpustat());
        } else {
            platform::log_error("%s:%d: unknown command: %s", script.c_str(), line_no, cmd.c_str());
            return 1;
        }
    }
    // getline ends the loop on end of file and on a read failure alike; only the latter sets bad.
    if (in.bad()) {
        platform::log_error("%s: read error", script.c_str());
        return 1;
    }
    std::fflush(stdout);

    const uint16_t* vram = gpu_get_vram();
    std::string raw;
    raw.reserve(1024 * 512 * 2);
    // Writes the low byte first whatever the host's byte order, 1,048,576 bytes in total.
    for (int i = 0; i < 1024 * 512; i++) {
        raw.push_back(static_cast<char>(vram[i] & 0xFF));
        raw.push_back(static_cast<char>(vram[i] >> 8));
    }
    std::vector<uint32_t> argb(1024 * 512);
    for (int i = 0; i < 1024 * 512; i++) argb[i] = sw_pixel_to_argb(vram[i]);
    std::string png, shown;
    // Both pictures are encoded before anything is written, so an encoding failure produces no
    // output files.
    if (!encode_png(argb, 1024, 512, &png) || !display_png(&shown)) {
        platform::log_error("%s.png: PNG encoding failed", prefix.c_str());
        return 1;
    }
    std::string error;
    // Writes run in this order and stop at the first failure, leaving its message in error.
    if (!platform::atomic_write_file(prefix + ".raw", raw, error) ||
        !platform::atomic_write_file(prefix + ".png", png, error) ||
        !platform::atomic_write_file(prefix + ".display.png", shown, error)) {
        platform::log_error("%s", error.c_str());
        return 1;
    }
    return 0;
}
