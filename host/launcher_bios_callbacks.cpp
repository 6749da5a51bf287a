// The launcher's BIOS and memory-card callbacks.
#include "host/launcher_bios_callbacks.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "codegen/setup_host_bios_disc.h"
#include "host/bios_setup.h"
#include "host/disc_setup.h"
#include "host/paths.h"
#include "host/start_refusal.h"
#include "host/state/host_state.h"
#include "platform/input_file.h"
#include "psx/bios.h"
#include "psx/bios_module.h"
#include "psx/checksum.h"
#include "psx/memcard.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRetailSize = 524288;
constexpr uint32_t kExpectedCrc = 0x37157331u;

// Writes through vsnprintf, so a long text is cut to the record's field and still ends in a zero.
// The attribute lets the compiler check the arguments against the format.
void note(DravikLauncherCBiosVerify* r, const char* format, ...) __attribute__((format(printf, 2, 3)));
void note(DravikLauncherCBiosVerify* r, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(r->note, sizeof r->note, format, args);
    va_end(args);
}

// True when the registry holds a backend whose image is not bundled; null entries and entries
// without an image are skipped.
bool any_retail_backend() {
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (b && b->image && b->image->bundled == 0) return true;
    }
    return false;
}

// Falls back to the text as typed when the resolver finds nothing, so the caller still has a path
// to try. The text must not be null.
fs::path chosen_path(const char* text) {
    fs::path p = resolve_bios_path(text);
    return p.empty() ? fs::path(text) : p;
}

// Expects a zeroed record: each early return writes just the note and relies on the verdict
// already being 0. Size, read and CRC come first, then the backend lookup decides whether this
// build can run the image.
void check_file(const char* text, DravikLauncherCBiosVerify* r, bool modules) {
    const char* label = psx_expected_bios_label();
    const fs::path path = chosen_path(text);
    FILE* f = platform::open_input_file(path.string());
    if (!f) return note(r, "BIOS file not found.");
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // The size must match before anything is read, because the buffer below has exactly that
    // length. A failed size query is shown as -1 bytes.
    if (ec || size != kRetailSize) {
        std::fclose(f);
        return note(r, "BIOS must be exactly %lld bytes (got %lld). Use %s.", static_cast<long long>(kRetailSize),
                    ec ? -1LL : static_cast<long long>(size), label);
    }
    std::vector<uint8_t> image(kRetailSize);
    const bool read = std::fread(image.data(), 1, image.size(), f) == image.size();
    std::fclose(f);
    if (!read) return note(r, "Failed to read BIOS file.");
    const uint32_t crc = crc32_compute(image.data(), image.size());
    if (crc == kExpectedCrc) {
        note(r, "%s (CRC OK).", label);
    } else {
        // A different CRC is a warning here and not yet a refusal, since a backend for that image
        // may still be found below.
        r->crc_warning = 1;
        note(r, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc, "SCPH-1001", kExpectedCrc);
    }
    // With an empty registry there is nothing to match against, so an image of the right size
    // passes whatever its CRC. The note written above stays as the explanation.
    if (psx_bios_registry_count == 0 || bios_backend_for_file(path, nullptr, nullptr)) {
        r->verdict = 1;
        return;
    }
    r->verdict = 0;
    const char* known = modules ? psx_bios_module_known_id(crc, uint32_t(kRetailSize)) : nullptr;
    if (known) {
        // The image is a known one after all, so the warning about the expected CRC no longer
        // applies.
        r->crc_warning = 0;
        const std::string folder = run_folders().program.string();
        if (psx_bios_module_is_cached(path.c_str(), folder.c_str())) {
            r->verdict = 1;
            note(r, "%s (CRC OK, ready).", known);
        } else {
            // Verdict 0 together with fixable 1 means not playable yet, but something can be done
            // about it: a module build here, a rebuild in the branch below.
            r->fixable = 1;
            note(r, "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.",
                 known);
        }
    } else if (g_lnch_can_regen) {
        r->fixable = 1;
        note(r, "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
    } else {
        note(r,
             "This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, or "
             "clear the field for OpenBIOS.");
    }
}

// Carries the launcher's function and its context through the single void pointer that the module
// builder passes back.
struct ProgressRelay {
    DravikLauncherCProgressFn fn;
    void* context;
};

}  // namespace

void zq_bios_prepare_progress(void* relay, float fraction, const char* text) {
    const auto* r = static_cast<const ProgressRelay*>(relay);
    if (r && r->fn) r->fn(r->context, fraction, text);
}

// The return value says that the record was filled, not that the BIOS is good; a refused BIOS also
// returns 1, with verdict 0. An exception from the path or file work ends up in the note instead
// of leaving the callback.
int zq_bios_verify(const char* text, DravikLauncherCBiosVerify* r) {
    if (!r) return 0;
    std::memset(r, 0, sizeof *r);
    const char* label = psx_expected_bios_label();
    try {
        if (!text || !*text) {
            if (s_openbios_allowed && psx_bios_bundled()) {
                r->verdict = 1;
                note(r, "Using bundled OpenBIOS.");
            } else if (s_openbios_allowed && psx_bios_registry_count == 0) {
                // No backend is registered yet, so an empty field is accepted on the promise of a
                // later build.
                r->verdict = 1;
                note(r,
                     "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses build-release/ "
                     "after rebuild.",
                     label);
            } else {
                note(r, "PlayStation BIOS required (%s).", label);
            }
        } else {
            const std::string folder = run_folders().program.string();
            const bool modules = psx_bios_module_supported(folder.c_str()) != 0;
            // Refuses before touching the file when no route to a retail BIOS exists: no rebuild,
            // no module support, and a registry that holds no retail backend.
            if (g_lnch_can_regen != 1 && !modules && psx_bios_registry_count > 0 && !any_retail_backend()) {
                note(r,
                     "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS "
                     "field to play.");
            } else {
                check_file(text, r, modules);
            }
        }
    } catch (const std::exception& e) {
        if (*e.what())
            note(r, "BIOS check failed: %s", e.what());
        else
            note(r, "BIOS check failed.");
    }
    psx_start_note_launcher("bios", r->note);
    return 1;
}

// Clears the message first, so it is empty on success and holds the reason on failure. A null
// message or a size of 0 is allowed, and so is a null progress function.
int zq_bios_prepare(const char* text, char* message, size_t size, DravikLauncherCProgressFn progress,
                    void* context) {
    if (message && size) message[0] = 0;
    if (!text || !*text) {
        if (message && size) std::snprintf(message, size, "No BIOS selected.");
        return 0;
    }
    const std::string folder = run_folders().program.string();
    const fs::path path = chosen_path(text);
    ProgressRelay relay{progress, context};
    psx_bios_module_set_progress(zq_bios_prepare_progress, &relay);
    char err[256] = "";
    const PsxBiosBackend* b = psx_bios_module_acquire(path.c_str(), folder.c_str(), 1, err, uint32_t(sizeof err));
    // The relay is a local variable, so the builder must let go of its address before this
    // function returns.
    psx_bios_module_set_progress(nullptr, nullptr);
    if (b) {
        if (progress) progress(context, 1.0f, "BIOS ready.");
        return 1;
    }
    // Passed through "%s" so that a percent sign in the error text is not read as a format.
    if (message && size) std::snprintf(message, size, "%s", err);
    return 0;
}

// The record is written after the summary has succeeded, so a return of 0 leaves the caller's
// record as it was.
int zq_memcard_inspect(const char* path, DravikLauncherCMemcard* r) {
    if (!path || !*path || !r) return 0;
    MemcardSummary s{};
    if (memcard_summary_path(path, &s) != 0) return 0;
    std::memset(r, 0, sizeof *r);
    r->valid = s.valid_card ? 1 : 0;
    r->used_blocks = int32_t(s.used_blocks);
    // The length is that of the launcher's field, so the summary's block table must be at least as
    // large.
    std::memcpy(r->used, s.used, sizeof r->used);
    return 1;
}
