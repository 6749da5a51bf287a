// A state saved at a frame return of a reference-profile run: the machine-state container, the
// inserted cards' images and the manifest that binds them to the build, route and configuration.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "psx/boot_state.h"
#include "psx/checksum.h"
#include "psx/input_route_observer.h"
#include "psx/memcard.h"
#include "psx/memory.h"
#include "psx/precise_slicing.h"
#include "psx/savestate.h"
#include "psx/switches.h"
#include "psx/tas_stateio.h"

namespace {

constexpr size_t kPathMax = 4096;

uint32_t s_deferred = 0;  // the return whose save waits for a checkpoint; 0 for none

// The format may use r once as %u or not at all. The flush gets the line out even if the run ends
// abruptly.
void say(const char* format, uint32_t r) {
    std::fprintf(stderr, format, r);
    std::fflush(stderr);
}

// The state as written, read back: its digest and length.
bool read_back(const std::string& path, char* digest, uint64_t* bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    PsxSha256Context c;
    psx_sha256_init(&c);
    std::vector<uint8_t> block(65536);
    uint64_t total = 0;
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) {
        psx_sha256_update(&c, block.data(), n);
        total += n;
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) return false;
    uint8_t d[32];
    psx_sha256_final(&c, d);
    for (int i = 0; i < 32; ++i) std::snprintf(digest + 2 * i, 3, "%02x", d[i]);
    *bytes = total;
    return true;
}

// Card slot `slot` beside the state; false after a refusal was printed.
bool save_card(const std::string& state, int slot, uint32_t r, char* digest) {
    std::snprintf(digest, 65, "none");
    if (!memcard_is_present(slot)) return true;
    std::vector<uint8_t> image(kMemcardSize);
    const std::string path = state + ".card" + std::to_string(slot + 1) + ".mcd";
    // The 4 leaves room for the ".tmp" suffix added below.
    if (memcard_export_raw(slot, image.data()) != 0 || path.size() + 4 >= kPathMax) {
        std::fprintf(stderr, "[tas-stateio] save refused: cannot capture card %d at return %u\n", slot + 1, r);
        return false;
    }
    // The image goes to a temporary name first and replaces the final one only when complete, so a
    // failed write does not leave a partial card under that name.
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f && std::fwrite(image.data(), 1, image.size(), f) == image.size();
    // fclose stands before ok so that it runs even after a short write; its own failure also makes
    // the save fail.
    if (f) ok = std::fclose(f) == 0 && ok;
    ok = ok && boot_state_replace_file(tmp.c_str(), path.c_str());
    if (!ok) {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "[tas-stateio] save refused: cannot write card %d at return %u\n", slot + 1, r);
        return false;
    }
    uint8_t d[32];
    psx_sha256_compute(image.data(), image.size(), d);
    for (int i = 0; i < 32; ++i) std::snprintf(digest + 2 * i, 3, "%02x", d[i]);
    return true;
}

}  // namespace

// Drops a save that is still waiting, so it cannot fire in a later run.
void tas_stateio_reset() { s_deferred = 0; }

// The manifest is written last, after the state was read back and the cards stored, so a refusal
// on the way leaves no new manifest. Failures are only printed; the caller gets no result.
void tas_stateio_save(const CPUState* cpu, uint32_t r, uint64_t cycle, uint32_t input_consumed) {
    if (!cpu) return;
    const PsxSwitches& sw = psx_switches();
    // Return 0 is never a request, because 0 in s_deferred means that nothing waits.
    const bool requested =
        !sw.tas.save_state_at.empty() && r != 0 && tas_stateio_list_names(sw.tas.save_state_at.c_str(), r);
    // A waiting save goes on even at a return the list does not name.
    if (!requested && !s_deferred) return;
    // Never mid-instruction: without a checkpoint the save waits for the next return.
    if (dirty_ram_checkpoint_pc(0) == 0) {
        // The first waiting return is kept. If 120 is requested but a checkpoint first exists at
        // 122, one state is saved with frame 122 and requested_frame 120; a request for 121 in
        // between is covered by the same save.
        if (!s_deferred) s_deferred = r;
        say("[tas-stateio] return %u has no represented instruction continuation; capture deferred to the next "
            "return\n",
            r);
        return;
    }
    TasStateManifest m{};
    m.frame = r;
    m.requested_frame = s_deferred ? s_deferred : r;
    // Cleared before the steps that can fail, so a refused save is not tried again at the next
    // return.
    s_deferred = 0;
    m.input_consumed = input_consumed;
    m.cycle = cycle;

    std::string path = sw.tas.save_state_path;
    // An explicit path wins over the capture directory. The name carries the actual return, not
    // the requested one: 1200 gives "tas-state-001200.pst".
    if (path.empty() && sw.input_route.capture_dir_set && !sw.input_route.capture_dir.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "/tas-state-%06u.pst", r);
        path = sw.input_route.capture_dir + name;
    }
    if (path.empty() || path.size() >= kPathMax) {
        say("[tas-stateio] save refused: no state path or capture dir at return %u\n", r);
        return;
    }
    savestate_get_integrity(&m.bios_checksum, &m.entry_pc);
    if (!boot_state_save(cpu, m.bios_checksum, m.entry_pc, path.c_str())) {
        say("[tas-stateio] save failed at return %u\n", r);
        return;
    }
    // Digest and length come from the file rather than from memory, so the manifest describes what
    // was really stored.
    if (!read_back(path, m.state_sha256, &m.state_bytes)) {
        say("[tas-stateio] save wrote no readable state at return %u\n", r);
        return;
    }
    m.ram_digest = tas_stateio_ram_digest(memory_get_ram_ptr());
    source_stateio_config_digest_hex(m.config_digest);
    if (!source_stateio_exe_sha256(m.exe_sha256)) {
        say("[tas-stateio] save refused: cannot hash the runtime binary\n", r);
        return;
    }
    // Without a readable route file there is no digest to bind the state to, so the save is
    // refused.
    if (!source_stateio_route_sha256(m.route_sha256)) {
        say("[tas-stateio] save refused: cannot hash the input route\n", r);
        return;
    }
    for (int slot = 0; slot < 2; ++slot)
        if (!save_card(path, slot, r, m.card_sha256[slot])) return;
    const int32_t disc = savestate_disc_scope();
    // A scope of zero or below is recorded as 0, meaning no particular disc.
    m.disc_number = disc > 0 ? uint32_t(disc) : 0;
    // This product keeps no observer checkpoint; a run that had one could not be resumed whole.
    if (input_route_observer_checkpoint_active()) {
        say("[tas-stateio] save refused: full actual input/audit checkpoint unavailable at return %u\n", r);
        return;
    }
    std::snprintf(m.input_observer_sha256, sizeof m.input_observer_sha256, "none");
    if (!tas_stateio_write_manifest(path.c_str(), m)) {
        say("[tas-stateio] save manifest failed at return %u\n", r);
        return;
    }
    std::fprintf(stderr, "[tas-stateio] saved return %u cycle %" PRIu64 " RAM %016" PRIX64 " -> %s\n", r, cycle,
                 m.ram_digest, path.c_str());
    std::fflush(stderr);
}
