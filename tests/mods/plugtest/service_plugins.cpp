// Test plugins for the plugin interface and guest services, registered before main only when
// PLUGTEST_SERVICES names the guest's services_point: a VBlank counter with a snapshot section of
// package "svc" (its capture and restore keep the values they saw; a guard of package "svcguard" refuses states while PLUGTEST_REFUSE is set), the
// service calls made at services_point, and commands that report what they saw.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/controller_sources.h"
#include "mods/mod_commands.h"
#include "mods/mod_counters.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/mod_snapshot.h"
#include "mods/runtime/guest_services.h"
#include "mods/runtime/hook_tables.h"
#include "mods/runtime/plugin_interface.h"
#include "mods/runtime/texture_bank_sessions.h"
#include "mods/texture_banks.h"
#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/memory.h"
#include "psx/mod_arenas.h"

namespace {

// Only s_counter goes into the snapshot section. s_saved and s_loaded stay outside it, so a
// restore leaves s_saved alone and the report can set the live count beside the values seen at
// capture and restore.
uint32_t s_counter = 0, s_saved = 0, s_loaded = 0;
std::string s_report;

void count_vblank() { ++s_counter; }

uint32_t counter_size() { return 4; }
// Writes exactly the four bytes that counter_size announces and ignores its second argument. The
// size here, in counter_size, counter_validate and counter_read has to change together.
int counter_write(uint8_t* out, uint32_t) {
    std::memcpy(out, &s_counter, 4);
    s_saved = s_counter;
    return 1;
}
int counter_validate(const uint8_t*, uint32_t size) { return size == 4; }
// Copies four bytes without looking at the size it is given; the length test is in
// counter_validate.
void counter_read(const uint8_t* in, uint32_t) {
    std::memcpy(&s_counter, in, 4);
    s_loaded = s_counter;
}
// The environment is read at each call, so the answer follows the variable as it is at that
// moment; 0 refuses.
int refuse_while_asked() { return std::getenv("PLUGTEST_REFUSE") ? 0 : 1; }

int reply_counter(const char*, char* reply, size_t cap, void*) {
    std::snprintf(reply, cap, "%u %u %u", s_counter, s_saved, s_loaded);
    return 0;
}
int reply_report(const char*, char* reply, size_t cap, void*) {
    std::snprintf(reply, cap, "%s", s_report.c_str());
    return 0;
}
// The text holds a raw newline and double quotes, which a JSON string must escape, and the result
// is 1 where the other handlers return 0.
int reply_quoted(const char*, char* reply, size_t cap, void*) {
    std::snprintf(reply, cap, "line\n\"quoted\"");
    return 1;
}

// Appends "name=value" in hex, with a space before all but the first entry: 100 reads as 64, and a
// negative int widens to sixteen digits, so -1 reads as ffffffffffffffff. s_report is not cleared,
// so a second pass through the hook adds to the first.
void note(const char* name, uint64_t value) {
    char part[64];
    std::snprintf(part, sizeof part, "%s%s=%llx", s_report.empty() ? "" : " ", name, (unsigned long long)value);
    s_report += part;
}

// Compares the general registers, pc, hi and lo; other CPUState fields may differ and it still
// answers true.
bool registers_equal(const CPUState& a, const CPUState& b) {
    return std::memcmp(a.gpr, b.gpr, sizeof a.gpr) == 0 && a.pc == b.pc && a.hi == b.hi && a.lo == b.lo;
}

// Bits 29 and 30 of the GPU status register, read through guest memory.
uint32_t gpu_dma_direction() { return (psx_mod_read_word(0x1F801814u) >> 29) & 3u; }

void at_services_point(CPUState* cpu, uint32_t) {
    // The guest passes the function to call in a0 and a buffer address in a1. They are read before
    // anything calls back into the guest.
    const uint32_t add = cpu->gpr[4], buffer = cpu->gpr[5], ret = cpu->gpr[31];
    // Recognisable values in hi and lo, set before the copy is taken, so that a guest call which
    // disturbs them shows up as same=0.
    cpu->hi = 0x1234;
    cpu->lo = 0x5678;
    const CPUState before = *cpu;
    note("call", psx_mod_call_guest(cpu, add, ret, 2, 3, 0, 0));
    note("same", registers_equal(before, *cpu));

    PsxCycleScopeSave outer{};
    // An uncharged scope is opened here first so that the uncharged call below runs nested inside
    // another one.
    const int opened = psx_cycle_uncharged_begin(&outer, 1000000);
    // Starts at 7 so that an output left unwritten is visible in the report.
    int charged = 7;
    note("nested", psx_mod_call_guest_uncharged(cpu, add, ret, 4, 5, 0, 0, 100, &charged));
    note("charged", charged);
    if (opened) psx_cycle_uncharged_end(&outer);

    const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
    // Unaligned on purpose: offsets 1 to 7 cover three bytes of the first word and all four of the
    // second.
    note("write7", psx_mod_host_write_ram(0x80000001u, seven, 7));
    const uint32_t last = 0x80000000u + g_psx_ram_size - 1;
    // The bytes already there are written back, so the boundary checks leave the end of RAM as it
    // was. From last - 1 two bytes end exactly at the last one; from last, the second falls
    // outside.
    const uint8_t kept[2] = {psx_mod_read_byte(last - 1), psx_mod_read_byte(last)};
    note("end", psx_mod_host_write_ram(last - 1, kept, 2));
    note("past", psx_mod_host_write_ram(last, kept, 2));
    note("empty", psx_mod_host_write_ram(0x80000000u, nullptr, 0));

    // Nine 16-bit pixels make 18 bytes, four and a half words; 32 by 1 makes 16 whole words. The
    // direction is read after each load, before the next can change it.
    note("img3", psx_mod_psyq_load_image(0, 0, 3, 3, buffer));
    note("dir3", gpu_dma_direction());
    note("img32", psx_mod_psyq_load_image(0, 8, 32, 1, buffer));
    note("dir32", gpu_dma_direction());
    // 0x7FFF8 plus 8 bytes ends exactly at 0x80000, the end of the 512 KiB of sound RAM; the
    // second upload starts at 4, which is not a multiple of 8.
    note("spu", psx_mod_spu_upload(0x7FFF8u, buffer, 8, 1));
    note("spu4", psx_mod_spu_upload(4, buffer, 8, 1));

    note("alloc16", psx_mod_alloc_guest_memory(16, 0));
    note("alloc8", psx_mod_alloc_guest_memory(8, 64));
    note("name63", psx_mod_register_command(std::string(63, 'n').c_str(), reply_report, nullptr));
    note("name64", psx_mod_register_command(std::string(64, 'n').c_str(), reply_report, nullptr));
    int accepted = 0;
    // Static, so the names outlive the hook after they are handed to the registry.
    static char names[16][24];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(names[i], sizeof names[i], "plugtest.x%d", i);
        accepted += psx_mod_register_command(names[i], reply_report, nullptr);
    }
    note("registered", accepted);
    static char counters[129][24];
    for (int i = 0; i < 129; ++i) {
        std::snprintf(counters[i], sizeof counters[i], "plugtest.c%d", i);
        psx_mod_counter_add(counters[i], 1);
    }
}

// Runs during static initialisation. s_report is defined earlier in the same file, so it is
// already constructed when the handlers that use it are registered. The address is parsed as hex,
// with or without 0x.
const bool s_registered = [] {
    const char* text = std::getenv("PLUGTEST_SERVICES");
    if (!text) return false;
    const uint32_t address = static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
    KestrivelV4::mod_register_vblank_plugin("test.counter", count_vblank);
    KestrivelV4::mod_register_function_entry_plugin("test.services", address, at_services_point);
    // Static because its address is handed over and has to stay valid after the lambda returns.
    static const PSXModSnapshotProvider provider{1, counter_size, counter_write, counter_validate, counter_read,
                                                 nullptr};
    psx_mod_register_snapshot_provider("svc", &provider);
    psx_mod_register_snapshot_guard("svcguard", refuse_while_asked, 0, nullptr);
    psx_mod_register_command("plugtest.counter", reply_counter, nullptr);
    psx_mod_register_command("plugtest.services", reply_report, nullptr);
    psx_mod_register_command("plugtest.quoted", reply_quoted, nullptr);
    return true;
}();

}  // namespace

// A pad plugin, registered when PLUGTEST_PADS names what it installs at activation: "cross" a source
// holding Cross on slot 0, "bad" a source answering buttons 0x10000, "xf0" and "xf1" a transform
// allowing only analog with initial type 0 or 1.
namespace {

// Buttons are active low: 0xFFFF with bit 0x4000 cleared is 0xBFFF, one button held and the rest
// released.
int hold_cross(PSXModControllerState* state) {
    state->buttons = 0xFFFFu & ~0x4000u;
    return 1;
}
// One above the largest 16-bit button word, while the return value still claims a valid answer.
int bad_buttons(PSXModControllerState* state) {
    state->buttons = 0x10000u;
    return 1;
}
int keep_frame(const PSXModPadFrame*, PSXModPadOutput*, const PSXModPadTransform*, unsigned) { return 0; }

// The string can be built straight from getenv because this is registered only when PLUGTEST_PADS
// is set. An unknown mode installs nothing.
void install_pads() {
    const std::string mode = std::getenv("PLUGTEST_PADS");
    if (mode == "cross") psx_mod_set_controller_source(0, hold_cross);
    if (mode == "bad") psx_mod_set_controller_source(0, bad_buttons);
    if (mode == "xf0" || mode == "xf1") {
        const PSXModPadTransform xf{24, 0x2, mode == "xf1" ? 1u : 0u, keep_frame};
        psx_mod_set_pad_transform(0, &xf);
    }
}

const bool s_pads_registered = [] {
    if (!std::getenv("PLUGTEST_PADS")) return false;
    KestrivelV4::mod_register_activation_plugin("test.pads", install_pads);
    return true;
}();

}  // namespace

// A bank plugin, registered when PLUGTEST_BANKS names the guest's bank_point: bank 0x1234 (16 x
// 16 red) and a triangle packet tagged with it in texture packet memory, whose list header it
// hands the guest; "plugtest.banks" reports the definitions.
namespace {

std::string s_banks_report;

void at_bank_point(CPUState* cpu, uint32_t) {
    std::vector<uint16_t> red(16 * 16, 0x001F);
    const int defined = psx_mod_define_texture_bank(0x1234, 16, 16, red.data());
    // One texel changes from red to green, so the second definition has the same id and size but
    // other contents.
    red[7] = 0x03E0;
    const int redefined = psx_mod_define_texture_bank(0x1234, 16, 16, red.data());
    const uint32_t header = psx_mod_alloc_texture_packet_memory(40, 4);
    // The header announces nine words and ends the list. Each vertex takes colour, position and
    // texture coordinates: (100,60), (220,60), (160,180). The top bytes of the second and third
    // colour words, 0x34 and 0x12, carry bank 0x1234, low byte first.
    const uint32_t words[10] = {0x09FFFFFFu,
                                0x34808080u, (60u << 16) | 100u, 0x00000000u,
                                0x34808080u, (60u << 16) | 220u, (0x0100u << 16) | 15u,
                                0x12808080u, (180u << 16) | 160u, (15u << 8) | 8u};
    // A header of 0 means no packet memory was given; the write is then skipped and reported as 0.
    const int written = header ? psx_mod_write_gpu_draw_memory(header, words, sizeof words) : 0;
    char text[96];
    std::snprintf(text, sizeof text, "define=%d redefine=%d header=%08x written=%d", defined, redefined, header,
                  written);
    s_banks_report = text;
    // v0 is the guest's return register, so its caller receives the packet address, or 0.
    cpu->gpr[2] = header;
    psx_mod_finish_function(cpu);
}

int reply_banks(const char*, char* reply, size_t cap, void*) {
    std::snprintf(reply, cap, "%s", s_banks_report.c_str());
    return 0;
}

const bool s_banks_registered = [] {
    const char* text = std::getenv("PLUGTEST_BANKS");
    if (!text) return false;
    const uint32_t address = static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
    KestrivelV4::mod_register_function_entry_plugin("test.banks", address, at_bank_point);
    psx_mod_register_command("plugtest.banks", reply_banks, nullptr);
    return true;
}();

}  // namespace
