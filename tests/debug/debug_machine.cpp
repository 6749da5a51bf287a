/*
 * Boots a bare machine in the test process, drives it through GP1 writes and debug request lines,
 * and decodes the PNG files that the commands write. Booting comes first, since the display set-up
 * and the commands act on the process-wide memory and GPU it prepares. Decoded pixels can then be
 * held against VRAM pixels widened from 5 to 8 bits per component.
 */
#include "tests/debug/debug_machine.h"

#include <zlib.h>

#include <cstring>

#include "debug/crash_report.h"
#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "host/menus/disc_tray.h"
#include "psx/gpu.h"
#include "psx/memory.h"
#include "tests/support/test_support.h"

namespace {

const std::string& bios_path() {
    static testsupport::TempDir dir;
    static const std::string path = [] {
        testsupport::write_file(dir / "bios.bin", std::vector<uint8_t>(524288, 0));
        return (dir / "bios.bin").string();
    }();
    return path;
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

void debug_boot_machine() {
    psx_ram_reset_size_request();
    memory_init(bios_path().c_str());
    gpu_init();
    gpu_reset_state(1);
    s_frame_count = 0;
    debug_run(R"({"cmd":"clear_input"})");
    debug_run(R"({"cmd":"input_route_clear"})");
    psx_disc_tray_reset_session();
    psx_unknown_dispatch_reset();
}

void debug_set_display(uint32_t mode_word, uint32_t x, uint32_t y, uint32_t h_range_x2) {
    gpu_write_gp1(0x08000000u | mode_word);
    gpu_write_gp1(0x05000000u | (y << 10) | x);
    // With the default end, 0x200 to 0xC00 is 2560 video clocks, or 320 pixels at the 320 mode's 8
    // clocks each. The vertical range below, 0x10 to 0x100, is 240 lines.
    gpu_write_gp1(0x06000000u | (h_range_x2 << 12) | 0x200);
    gpu_write_gp1(0x07000000u | (0x100 << 10) | 0x10);
    gpu_write_gp1(0x03000000u);
}

std::string debug_run(const std::string& line) {
    debug_server_dispatch(line.c_str());
    size_t len = 0;
    const char* text = debug_server_reply_text(&len);
    return std::string(text, len);
}

DecodedPng debug_read_png(const std::string& path) {
    DecodedPng out;
    const auto f = testsupport::read_file(path);
    if (f.size() < 33) return out;
    std::vector<uint8_t> idat;
    uint32_t w = 0, h = 0;
    for (size_t o = 8; o + 12 <= f.size();) {
        const uint32_t len = be32(&f[o]);
        if (o + 12 + len > f.size()) return out;
        if (std::memcmp(&f[o + 4], "IHDR", 4) == 0) {
            w = be32(&f[o + 8]);
            h = be32(&f[o + 12]);
        } else if (std::memcmp(&f[o + 4], "IDAT", 4) == 0) {
            // One zlib stream may be spread over several IDAT chunks, so their data is joined
            // before inflating.
            idat.insert(idat.end(), &f[o + 8], &f[o + 8 + len]);
        }
        o += 12 + len;
    }
    std::vector<uint8_t> raw(static_cast<size_t>(h) * (w * 3 + 1));
    uLongf len = raw.size();
    if (uncompress(raw.data(), &len, idat.data(), idat.size()) != Z_OK || len != raw.size()) return out;
    for (uint32_t y = 0; y < h; y++) {
        // The first byte of a row is its filter type. It is skipped, not applied, so rows must be
        // stored with filter 0.
        const uint8_t* row = &raw[y * (w * 3 + 1)];
        out.rgb.insert(out.rgb.end(), row + 1, row + 1 + w * 3);
    }
    out.width = w;
    out.height = h;
    return out;
}

void debug_expand555(uint16_t c, uint8_t rgb[3]) {
    for (int i = 0; i < 3; i++) {
        const unsigned v = (c >> (5 * i)) & 31;
        // Repeating the top three bits fills the low ones: 31 becomes 248 | 7 = 255, and 16
        // becomes 128 | 4 = 132.
        rgb[i] = static_cast<uint8_t>((v << 3) | (v >> 2));
    }
}
