// The PSX_CD_* switches that select the reference models: checked at every cdrom_init, and a value
// this build cannot honour ends the program with its message.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "psx/switches.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

namespace {

// The switch's text, or null when it was absent or empty.
const char* given(const std::string& value) { return value.empty() ? nullptr : value.c_str(); }

// Flushes before exiting so the message is out, then ends with status 2. Being noreturn, it lets
// callers go on without a return of their own.
[[noreturn]] void refuse(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    std::exit(2);
}

// Absent, empty and "default" all give false and the one accepted name gives true; any other text
// goes to refuse and never returns. A name and value too long for the 512-byte buffer are cut
// short in the message.
bool two_value_model(const char* name, const std::string& value) {
    const char* v = given(value);
    if (!v || !std::strcmp(v, "default")) return false;
    if (!std::strcmp(v, "octoshock-2.2.2")) return true;
    char line[512];
    std::snprintf(line, sizeof line, "[CDROM] Unsupported %s=%s", name, v);
    refuse(line);
}

}  // namespace

// The order of the blocks matters, because each later switch tests flags set by earlier ones: the
// tape needs both seek models and the pipeline, the extension, drive and CDDA models need the
// clock, and the draw order needs the drive.
ReferenceFlags read_reference_switches() {
    const PsxSwitches::Cdrom& sw = psx_switches().cdrom;
    ReferenceFlags ref;
    ref.firmware = two_value_model("PSX_CD_FIRMWARE_MODEL", sw.firmware_model);
    ref.xa_eof = two_value_model("PSX_CD_XA_EOF_MODEL", sw.xa_eof_model);
    ref.cold_status = two_value_model("PSX_CD_COLD_STATUS_MODEL", sw.cold_status_model);
    ref.toc_seek = two_value_model("PSX_CD_TOC_SEEK_MODEL", sw.toc_seek_model);
    ref.explicit_seek = two_value_model("PSX_CD_EXPLICIT_SEEK_MODEL", sw.explicit_seek_model);
    ref.read_pipeline = sw.read_start_model == "octoshock-2.2.2-pipeline";
    if (const char* tape = given(sw.source_clock_tape)) {
        // The load comes last in the chain, so the tape is touched only once all three required
        // flags hold.
        if (!ref.explicit_seek || !ref.toc_seek || !ref.read_pipeline || !source_clock_load(tape))
            refuse("[CDROM] Source clock needs a valid tape, source seek models and source pipeline");
        ref.source_clock = true;
    }
    if (const char* ext = given(sw.source_clock_tape_extension)) {
        // Short-circuiting keeps the extension from being applied when no base tape was loaded.
        if (!ref.source_clock || !source_clock_extend(ext))
            refuse("[CDROM] Source clock extension must preserve the entire original tape prefix");
    }
    if (const char* drive = given(sw.drive_model)) {
        static const char* const models[] = {"octoshock-2.7", "octoshock-2.4.2", "octoshock-2.6.2", "nymashock-1.29.0",
                                             "nymashock-1.32.1"};
        bool known = false;
        for (const char* m : models) known = known || !std::strcmp(drive, m);
        if (!known) {
            char line[512];
            std::snprintf(line, sizeof line, "[CDROM] Unsupported PSX_CD_DRIVE_MODEL=%s", drive);
            refuse(line);
        }
        if (!ref.source_clock) refuse("[CDROM] PSX_CD_DRIVE_MODEL needs the source clock tape");
        ref.drive = true;
        // Compares just the nine-character family prefix: "octoshock-2.7" gives true,
        // "nymashock-1.32.1" false. This is a default that the draw order switch below may
        // replace, so it must be set first.
        ref.jitter_first = !std::strncmp(drive, "octoshock", 9);
        ref.lid_262 = !std::strcmp(drive, "octoshock-2.6.2");
        ref.lid_242 = !std::strcmp(drive, "octoshock-2.4.2");
        ref.lid_27 = !std::strcmp(drive, "octoshock-2.7");
    }
    if (const char* order = given(sw.init_draw_order)) {
        if (!ref.drive) refuse("[CDROM] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL");
        if (!std::strcmp(order, "jitter-first")) {
            ref.jitter_first = true;
        } else if (!std::strcmp(order, "floor-first")) {
            ref.jitter_first = false;
        } else {
            char line[512];
            std::snprintf(line, sizeof line, "[CDROM] Unsupported PSX_CD_INIT_DRAW_ORDER=%s", order);
            refuse(line);
        }
    }
    if (const char* cdda = given(sw.cdda_model)) {
        // strcmp is nonzero on a difference, so a wrong name and a missing clock both end here
        // with the same message.
        if (std::strcmp(cdda, "octoshock-2.3") || !ref.source_clock)
            refuse("[CDROM] Invalid source CDDA model or missing clock");
        ref.cdda = true;
    }
    ref.dma = sw.dma_model == "octoshock-2.2.2";
    ref.console = psx_switches().core.console_timing;
    return ref;
}

}  // namespace cdrom
