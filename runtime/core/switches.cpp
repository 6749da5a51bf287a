// The one reader of the PSX_* switches (see psx/switches.h). Each variable is read by the rule its
// device has always applied to it, so a value means what it meant before.
#include "psx/switches.h"

#include <cstdlib>
#include <cstring>

// Turns environment variables into one PsxSwitches record that the rest of the program reads
// through psx_switches(). The first call loads it, unless psx_switches_load or psx_switches_set
// has filled it before. read_environment gathers the groups through small helpers that differ in
// how they treat absent, empty and odd text, so swapping one helper for another changes what a
// user's setting means. The reference profile is applied after the individual variables, because
// it fills only fields they left empty.
extern char** environ;

namespace {

PsxSwitches s_switches;
// Set by both a load and an explicit set, so that the first psx_switches() call does not replace a
// record the program supplied. No lock guards it or the record.
bool s_loaded = false;

const char* value(const char* name) { return std::getenv(name); }

// Absent and empty both become "", so a setting that must tell them apart also keeps a separate
// _set field taken from the raw pointer.
std::string text(const char* name) {
    const char* v = value(name);
    return v ? v : "";
}

// Looks at the first character only: "1" and "10" are on, while "true", empty and absent are off.
bool begins_with_1(const char* name) {
    const char* v = value(name);
    return v && v[0] == '1';
}

// On unless the text begins with '0'; absent and empty count as on.
bool unless_begins_with_0(const char* name) {
    const char* v = value(name);
    return !(v && v[0] == '0');
}

// Set, not empty and not beginning with '0'.
bool given_and_not_0(const char* name) {
    const char* v = value(name);
    return v && v[0] && v[0] != '0';
}

// On unless the text is exactly "0".
bool unless_exactly_0(const char* name) {
    // Stricter than unless_begins_with_0: "00" leaves this one on but turns that one off.
    const char* v = value(name);
    return !(v && std::strcmp(v, "0") == 0);
}

bool exactly(const char* name, const char* expected) {
    const char* v = value(name);
    return v && std::strcmp(v, expected) == 0;
}

// -1 when absent or empty, else 1 when `on` accepts the text and 0 when it does not.
int given_flag(const char* name, bool (*on)(const char*)) {
    // `on` is called only with text of at least one character, so it may look at v[0] freely.
    const char* v = value(name);
    return v && *v ? (on(v) ? 1 : 0) : -1;
}

// Fields read under a condition keep the default from PsxSwitches when their variable is absent or
// rejected.
PsxSwitches::Core read_core() {
    PsxSwitches::Core c;
    c.force_interp = given_and_not_0("PSX_FORCE_INTERP");
    c.shellwin_interp = given_and_not_0("PSX_SHELLWIN_INTERP");
    c.murn_card_evcb_protect = begins_with_1("PSX_MURN_CARD_EVCB_PROTECT");
    c.idle_skip = begins_with_1("PSX_IDLE_SKIP");
    c.idle_skip_ext = begins_with_1("PSX_IDLE_SKIP_EXT");
    c.poll_pass = unless_exactly_0("PSX_POLL_PASS");
    c.event_step_conservative = begins_with_1("PSX_EVENT_STEP_CONSERVATIVE");
    c.spu_sample_events = unless_exactly_0("PSX_SPU_SAMPLE_EVENTS");
    // Accepts exactly one digit from 0 to 3: "2" gives 2, while "4" and "12" keep the default.
    if (const char* v = value("PSX_SAME_THREAD_RESTORE"); v && v[0] >= '0' && v[0] <= '3' && v[1] == '\0')
        c.same_thread_restore = v[0] - '0';
    c.exc_clear_resume_latch = unless_exactly_0("PSX_EXC_CLEAR_RESUME_LATCH");
    c.defer_switch = unless_begins_with_0("PSX_DEFER_SWITCH");
    c.icache = unless_begins_with_0("PSX_ICACHE");
    c.mmio_wait = unless_begins_with_0("PSX_MMIO_WAIT");
    // The same variable drives two fields by different rules: "0" clears both, "1" sets both, and
    // "on" sets mmio_wait but clears this one, since atoi gives 0 for it.
    if (const char* v = value("PSX_MMIO_WAIT")) c.mmio_wait_reference = std::atoi(v) != 0;
    // Going through text() keeps a null pointer away from atoi; an absent variable gives 0.
    c.poll_proof = std::atoi(text("PSX_POLL_PROOF").c_str());
    c.load_delay = unless_begins_with_0("PSX_LOAD_DELAY");
    c.kernel_bless = unless_begins_with_0("PSX_KERNEL_BLESS");
    c.kernel_patch_ranges = unless_begins_with_0("PSX_KERNEL_PATCH_RANGES");
    c.kernel_bless_source_diag = begins_with_1("PSX_KERNEL_BLESS_SOURCE_DIAG");
    c.kernel_bless_paranoid = begins_with_1("PSX_KERNEL_BLESS_PARANOID");
    c.console_timing = unless_begins_with_0("PSX_CONSOLE_TIMING");
    return c;
}

PsxSwitches::Cpu read_cpu() {
    PsxSwitches::Cpu c;
    c.syscall_exception = exactly("PSX_SYSCALL_MODEL", "guest-exception");
    c.critical_section_exception = exactly("PSX_CRITICAL_SECTION_MODEL", "exception");
    c.fail_fast_unknown_dispatch = unless_begins_with_0("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    c.dirty_entry_poll = unless_begins_with_0("PSX_DIRTY_ENTRY_POLL");
    if (const char* v = value("PSX_RECURSION_LIMIT"); v && *v) {
        const long n = std::strtol(v, nullptr, 10);
        // Clamped to 32 up to the largest int32_t: "10" gives 32 and "5000" stays 5000. Text
        // without a number parses as 0 and so also gives 32.
        c.recursion_limit = n < 32 ? 32 : n > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(n);
    }
    c.precise_always = begins_with_1("PSX_PRECISE_ALWAYS");
    // There is no test for empty text here, so an empty value sets the margin to 0, while an
    // absent one keeps the default. Negative numbers also become 0.
    if (const char* v = value("PSX_PRECISE_MARGIN")) {
        const long long n = std::strtoll(v, nullptr, 10);
        c.precise_margin = n < 0 ? 0 : uint64_t(n);
    }
    c.precise_slice = begins_with_1("PSX_PRECISE_SLICE");
    c.slice_gpu_deadline_phase = exactly("PSX_SLICE_GPU_DEADLINE", "phase");
    // Absent or unknown text falls to 0, the same as no choice at all.
    c.slice_bound = exactly("PSX_SLICE_BOUND", "nosteal")  ? 1
                    : exactly("PSX_SLICE_BOUND", "icache") ? 2
                    : exactly("PSX_SLICE_BOUND", "none")   ? 3
                                                           : 0;
    // Only a leading '1' turns this on, whereas PSX_HLE_SCHEDULER below takes anything but a
    // leading '0': "yes" gives 0 here and 1 there.
    c.slice_irq_handoff = given_flag("PSX_SLICE_IRQ_HANDOFF", [](const char* v) { return v[0] == '1'; });
    c.slice_slot_take = begins_with_1("PSX_SLICE_SLOT_TAKE");
    c.hle_scheduler = given_flag("PSX_HLE_SCHEDULER", [](const char* v) { return v[0] != '0'; });
    if (const char* v = value("PSX_FIBER_STACK_KB"); v && *v) {
        const unsigned long long n = std::strtoull(v, nullptr, 10);
        // Raised to at least 256 and capped to fit 32 bits: "64" gives 256, "1024" stays 1024.
        c.fiber_stack_kb = n < 256 ? 256 : n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
    }
    c.xprobe_watch = text("PSX_XPROBE_WATCH");
    // Writes through `out` only when there is text, so an absent or empty variable leaves the
    // field's default in place.
    const auto decimal = [](const char* name, int32_t* out) {
        if (const char* v = value(name); v && *v) *out = int32_t(std::strtol(v, nullptr, 10));
    };
    decimal("PSX_XPROBE_FRAME_TRIP", &c.xprobe_frame_trip);
    decimal("PSX_XPROBE_STK_KB", &c.xprobe_stk_kb);
    decimal("PSX_XPROBE_WARMUP", &c.xprobe_warmup);
    // Read as hexadecimal with or without a 0x prefix. The name lacks the PSX_ prefix, so this
    // setting does not appear in the recorded environment list.
    if (const char* v = value("SD_WATCH_PC"); v && *v) c.sd_watch_pc = uint32_t(std::strtoul(v, nullptr, 16));
    return c;
}

// Model names are copied as plain text and not checked here, so a misspelt one is stored as given.
// Of these, only dma_model can later be filled by the reference profile.
PsxSwitches::Cdrom read_cdrom() {
    PsxSwitches::Cdrom c;
    c.firmware_model = text("PSX_CD_FIRMWARE_MODEL");
    c.xa_eof_model = text("PSX_CD_XA_EOF_MODEL");
    c.cold_status_model = text("PSX_CD_COLD_STATUS_MODEL");
    c.toc_seek_model = text("PSX_CD_TOC_SEEK_MODEL");
    c.explicit_seek_model = text("PSX_CD_EXPLICIT_SEEK_MODEL");
    c.read_start_model = text("PSX_CD_READ_START_MODEL");
    c.source_clock_tape = text("PSX_CD_SOURCE_CLOCK_TAPE");
    c.source_clock_tape_extension = text("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION");
    c.drive_model = text("PSX_CD_DRIVE_MODEL");
    c.init_draw_order = text("PSX_CD_INIT_DRAW_ORDER");
    c.cdda_model = text("PSX_CD_CDDA_MODEL");
    c.dma_model = text("PSX_CD_DMA_MODEL");
    c.tray_model = text("PSX_CD_TRAY_MODEL");
    c.post_load_probe = begins_with_1("PSX_POST_LOAD_PROBE");
    c.bisect_trace = given_and_not_0("PSX_RB_CD_BISECT");
    c.dma_trace = given_and_not_0("PSX_CD_DMA_TRACE");
    return c;
}

PsxSwitches read_environment() {
    PsxSwitches s;
    s.core = read_core();
    s.cpu = read_cpu();

    s.gpu.dma_model = text("PSX_GPU_DMA_MODEL");
    s.gpu.status_model = text("PSX_GPU_STATUS_MODEL");
    s.gpu.screen = text("PSX_SCREEN");
    s.gpu.pollhack_vblank = begins_with_1("PSX_POLLHACK_VBLANK");
    s.gpu.net_vram_dirty_verify = given_and_not_0("PSX_NET_VRAM_DIRTY_VERIFY");
    s.gpu.ws_force_2d = begins_with_1("PSX_WS_FORCE_2D");

    // True even for an empty value, and enough by itself for psx_reference_models_allowed to
    // answer yes.
    s.input_route.file_set = value("PSX_INPUT_ROUTE_FILE") != nullptr;
    s.input_route.file = text("PSX_INPUT_ROUTE_FILE");
    s.input_route.capture_dir_set = value("PSX_INPUT_ROUTE_CAPTURE_DIR") != nullptr;
    s.input_route.capture_dir = text("PSX_INPUT_ROUTE_CAPTURE_DIR");
    s.input_route.port2 = text("PSX_INPUT_ROUTE_PORT2");
    s.input_route.axis_model = text("PSX_INPUT_ROUTE_AXIS_MODEL");
    s.input_route.exit_after_markers = text("PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS");
    s.input_route.full_audit = text("PSX_INPUT_ROUTE_FULL_AUDIT");
    s.input_route.dma_model = text("PSX_INPUT_ROUTE_DMA_MODEL");
    s.input_route.capture_every_set = value("PSX_INPUT_ROUTE_CAPTURE_EVERY") != nullptr;
    s.input_route.capture_every = text("PSX_INPUT_ROUTE_CAPTURE_EVERY");
    s.input_route.neutral_tail_set = value("PSX_INPUT_ROUTE_NEUTRAL_TAIL") != nullptr;
    s.input_route.neutral_tail = text("PSX_INPUT_ROUTE_NEUTRAL_TAIL");
    s.input_route.watch_u16_set = value("PSX_INPUT_ROUTE_WATCH_U16") != nullptr;
    s.input_route.watch_u16 = text("PSX_INPUT_ROUTE_WATCH_U16");
    s.input_route.terminal_return_set = value("PSX_SOURCE_TERMINAL_RETURN") != nullptr;
    s.input_route.terminal_return = text("PSX_SOURCE_TERMINAL_RETURN");
    s.input_route.cpu_state = text("PSX_INPUT_ROUTE_CPU_STATE");
    s.input_route.video_state = text("PSX_INPUT_ROUTE_VIDEO_STATE");
    s.input_route.trace = text("PSX_INPUT_ROUTE_TRACE");
    s.input_route.card_sha256_set[0] = value("PSX_INPUT_ROUTE_CARD1_SHA256") != nullptr;
    s.input_route.card_sha256[0] = text("PSX_INPUT_ROUTE_CARD1_SHA256");
    s.input_route.card_sha256_set[1] = value("PSX_INPUT_ROUTE_CARD2_SHA256") != nullptr;
    s.input_route.card_sha256[1] = text("PSX_INPUT_ROUTE_CARD2_SHA256");
    // Records the first listed variable that counts as given, then stops, so the order of the list
    // decides which name is kept when several are set.
    for (const char* name : {"PSX_INPUT_ROUTE_WATCH_U16", "PSX_INPUT_ROUTE_CARD1_SHA256", "PSX_INPUT_ROUTE_NEUTRAL_TAIL",
                             "PSX_INPUT_ROUTE_CPU_STATE", "PSX_INPUT_ROUTE_VIDEO_STATE", "PSX_INPUT_ROUTE_TRACE"}) {
        const char* v = value(name);
        // The WATCH and CARD1 variables count with any value, even "0"; the others are ignored
        // when exactly "0". So PSX_INPUT_ROUTE_TRACE=0 records nothing, but
        // PSX_INPUT_ROUTE_WATCH_U16=0 does.
        const bool any_value = std::strstr(name, "WATCH") || std::strstr(name, "CARD1");
        if (v && (any_value || std::strcmp(v, "0") != 0)) {
            s.input_route.diagnostic_only = name;
            break;
        }
    }

    s.timers.timer1_model = text("PSX_TIMER1_MODEL");
    s.timers.timer2_model = text("PSX_TIMER2_MODEL");
    s.timers.route_field_model = text("PSX_INPUT_ROUTE_FIELD_MODEL");

    s.sio.pad_command_model = text("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL");
    s.sio.mode_model = text("PSX_INPUT_ROUTE_MODE_MODEL");
    s.sio.card_model = text("PSX_INPUT_ROUTE_CARD_MODEL");
    s.sio.pad_ack_model = text("PSX_INPUT_ROUTE_PAD_ACK_MODEL");
    s.sio.pad_sync_rx = given_flag("PSX_SIO_PAD_SYNC_RX", [](const char* v) { return v[0] == '1'; });

    s.mdec.source_model = text("PSX_MDEC_SOURCE_MODEL");

    // The v[0] test has to come first, because strchr also finds the terminating zero and would
    // take empty text as a match.
    if (const char* v = value("PSX_AUDIO_SHADOW")) s.spu.audio_shadow = v[0] && std::strchr("1OTYoty", v[0]) ? 1 : 0;
    s.spu.keyoff_reference = exactly("PSX_SPU_KEYOFF_MODEL", "octoshock-1.11.9");

    s.cdrom = read_cdrom();
    // Unlike given_flag, an empty value means 0 here; -1 is left for an absent variable.
    auto override_flag = [](const char* name) {
        const char* v = value(name);
        return v ? (v[0] && v[0] != '0' ? 1 : 0) : -1;
    };
    s.pgxp.geometry_correction = override_flag("PSX_GEOMETRY_CORRECTION");
    s.pgxp.perspective_texturing = override_flag("PSX_PERSPECTIVE_TEXTURING");
    s.pgxp.cpu_mode = override_flag("PSX_PGXP_CPU_MODE");
    s.pgxp.culling = override_flag("PSX_PGXP_CULLING");
    s.rewind.on = text("PSX_REWIND");
    s.rewind.interval = text("PSX_REWIND_INTERVAL");
    s.rewind.fmv_interval = text("PSX_REWIND_FMV_INTERVAL");
    s.rewind.depth = text("PSX_REWIND_DEPTH");
    s.tas.save_state_at = text("PSX_TAS_SAVE_STATE_AT");
    s.tas.save_state_path = text("PSX_TAS_SAVE_STATE_PATH");
    s.tas.legacy_clock_path = text("PSX_TAS_RESUME_LEGACY_CLOCK_PATH");
    s.tas.legacy_clock_sha256 = text("PSX_TAS_RESUME_LEGACY_CLOCK_SHA256");
    s.tas.spu_keyoff_from = text("PSX_TAS_RESUME_SPU_KEYOFF_FROM");
    s.tas.compatible_build = text("PSX_TAS_RESUME_COMPATIBLE_BUILD");
    s.tas.resume_state = text("PSX_TAS_RESUME_STATE");
    // This variable and the clock tape below are also read into the spu and cdrom groups; here the
    // raw text is kept.
    s.tas.spu_keyoff_model = text("PSX_SPU_KEYOFF_MODEL");
    s.tas.cd_source_clock_tape = text("PSX_CD_SOURCE_CLOCK_TAPE");
    s.probes.cpu_return = text("PSX_SOURCE_CPU_RETURN_PROBE");
    s.probes.ram_page = text("PSX_SOURCE_RAM_PAGE_PROBE");
    s.probes.capacity = text("PSX_SOURCE_OBSERVER_CAPACITY_V1");
    s.probes.e_survey = text("PSX_E_SURVEY");
    s.probes.device_history = text("PSX_SOURCE_DEVICE_HISTORY_PROBE");
    s.probes.cpu_max_frames_set = value("PSX_SOURCE_CPU_MAX_FRAMES") != nullptr;
    s.probes.cpu_max_frames = text("PSX_SOURCE_CPU_MAX_FRAMES");
    s.probes.ram_max_frames_set = value("PSX_SOURCE_RAM_MAX_FRAMES") != nullptr;
    s.probes.ram_max_frames = text("PSX_SOURCE_RAM_MAX_FRAMES");
    s.probes.ram_snapshot_frames_set = value("PSX_SOURCE_RAM_SNAPSHOT_FRAMES") != nullptr;
    s.probes.ram_snapshot_frames = text("PSX_SOURCE_RAM_SNAPSHOT_FRAMES");
    s.probes.boundary_window_set = value("PSX_SOURCE_CPU_BOUNDARY_WINDOW") != nullptr;
    s.probes.boundary_window = text("PSX_SOURCE_CPU_BOUNDARY_WINDOW");
    // The whole reference profile from one switch: each model its own variable leaves empty.
    if (const char* v = value("PSX_REFERENCE_PROFILE"); v && *v && std::strcmp(v, "0") != 0) {
        // An unknown profile name is stored as refused and changes no model, while absent, empty
        // or "0" asks for no profile.
        if (std::strcmp(v, kReferenceProfileName) != 0) {
            s.reference_profile_refused = v;
        } else {
            s.reference_profile = true;
            // A model's own variable wins over the profile, but one set to empty text counts as
            // not given and is filled.
            const auto fill = [](std::string& field, const char* model) {
                if (field.empty()) field = model;
            };
            fill(s.timers.route_field_model, kReferenceFieldModel);
            fill(s.gpu.status_model, kReferenceGpuStatusModel);
            fill(s.gpu.dma_model, kReferenceGpuDmaModel);
            fill(s.cdrom.dma_model, kReferenceCdDmaModel);
            fill(s.input_route.dma_model, kReferenceOtcDmaModel);
            fill(s.mdec.source_model, kReferenceMdecModel);
            // The profile's models are a timing of their own: the console's stays off unless asked for.
            if (const char* t = value("PSX_CONSOLE_TIMING"); !t || !*t) s.core.console_timing = false;
        }
    }
    // Keeps whole NAME=value entries, at most 512, in the order the environment holds them. The
    // length test on the name comes before the prefix comparison, and a null environ yields an
    // empty list.
    for (char** e = environ; e && *e && s.environment.size() < 512; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq && eq - *e >= 4 && std::strncmp(*e, "PSX_", 4) == 0) s.environment.emplace_back(*e);
    }
    return s;
}

}  // namespace

// Reads everything again and replaces the current record, including one given through
// psx_switches_set.
void psx_switches_load() {
    s_switches = read_environment();
    s_loaded = true;
}

// The reference points at the shared record, so a later load or set changes what its holder sees;
// copy the record to keep a fixed view.
const PsxSwitches& psx_switches() {
    if (!s_loaded) psx_switches_load();
    return s_switches;
}

void psx_switches_set(const PsxSwitches& switches) {
    s_switches = switches;
    s_loaded = true;
}

// Judges the record passed in, not the shared one. A refused profile name does not count, since
// reference_profile stays unset for it.
bool psx_reference_models_allowed(const PsxSwitches& switches) {
    return switches.input_route.file_set || switches.reference_profile;
}
