// The PSX_* environment switches of the emulated machine, read once at start-up into one record
// that the core, the CPU and the devices consult instead of the environment. Each field says the
// variable it comes from, how its text is read and the value it keeps when the variable is absent.
// A text field is empty when its variable is absent or empty; the device that reads it checks the
// name and refuses an unknown one with its own message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PsxSwitches {
    // The memory bus, the clock, the interrupt controller and the code guard.
    struct Core {
        bool force_interp = false;            // PSX_FORCE_INTERP: set, not empty and not beginning with '0'
        bool shellwin_interp = false;         // PSX_SHELLWIN_INTERP: likewise
        bool murn_card_evcb_protect = false;  // PSX_MURN_CARD_EVCB_PROTECT: begins with '1'
        bool idle_skip = false;               // PSX_IDLE_SKIP: begins with '1'
        bool idle_skip_ext = false;           // PSX_IDLE_SKIP_EXT: begins with '1'
        bool poll_pass = true;                // PSX_POLL_PASS: off only when exactly "0"
        bool event_step_conservative = false; // PSX_EVENT_STEP_CONSERVATIVE: begins with '1'
        bool spu_sample_events = true;        // PSX_SPU_SAMPLE_EVENTS: off only when exactly "0"
        int same_thread_restore = -1;         // PSX_SAME_THREAD_RESTORE: a single digit 0..3; -1 for anything else
        bool exc_clear_resume_latch = true;   // PSX_EXC_CLEAR_RESUME_LATCH: off only when exactly "0"
        bool defer_switch = true;             // PSX_DEFER_SWITCH: off when it begins with '0'
        bool icache = true;                   // PSX_ICACHE: off when it begins with '0'
        bool mmio_wait = true;                // PSX_MMIO_WAIT: off when it begins with '0'
        bool mmio_wait_reference = true;      // PSX_MMIO_WAIT, reference timing: off when set and its number is 0
        int poll_proof = 0;                   // PSX_POLL_PROOF: its number (0 when absent or empty)
        bool load_delay = true;               // PSX_LOAD_DELAY: off when it begins with '0'
        bool kernel_bless = true;             // PSX_KERNEL_BLESS: off when it begins with '0'
        bool kernel_patch_ranges = true;      // PSX_KERNEL_PATCH_RANGES: off when it begins with '0'
        bool kernel_bless_source_diag = false;  // PSX_KERNEL_BLESS_SOURCE_DIAG: begins with '1'
        bool kernel_bless_paranoid = false;     // PSX_KERNEL_BLESS_PARANOID: begins with '1'
        // PSX_CONSOLE_TIMING: off when it begins with '0'. The console's measured timing (CD-ROM
        // latencies, drawing, DMA and bus costs, video lines and dot clocks); off, the runtime's own.
        bool console_timing = true;
    } core;

    // The interpreter, its dispatcher, traps and the kernel's thread scheduler.
    struct Cpu {
        bool syscall_exception = false;           // PSX_SYSCALL_MODEL: exactly "guest-exception"
        bool critical_section_exception = false;  // PSX_CRITICAL_SECTION_MODEL: exactly "exception"
        bool fail_fast_unknown_dispatch = true;   // PSX_FAIL_FAST_UNKNOWN_DISPATCH: off when it begins with '0'
        bool dirty_entry_poll = true;             // PSX_DIRTY_ENTRY_POLL: off when it begins with '0'
        int32_t recursion_limit = 256;            // PSX_RECURSION_LIMIT: its number held to 32..0x7FFFFFFF
        bool precise_always = false;              // PSX_PRECISE_ALWAYS: begins with '1'
        uint64_t precise_margin = 0;              // PSX_PRECISE_MARGIN: its number, 0 when negative
        bool precise_slice = false;               // PSX_PRECISE_SLICE: begins with '1'
        bool slice_gpu_deadline_phase = false;    // PSX_SLICE_GPU_DEADLINE: exactly "phase"
        uint32_t slice_bound = 0;                 // PSX_SLICE_BOUND: "nosteal" 1, "icache" 2, "none" 3, else 0
        int slice_irq_handoff = -1;               // PSX_SLICE_IRQ_HANDOFF: -1 absent or empty, 1 begins with '1', else 0
        bool slice_slot_take = false;             // PSX_SLICE_SLOT_TAKE: begins with '1'
        int hle_scheduler = -1;                   // PSX_HLE_SCHEDULER: -1 absent or empty, 0 when it begins with '0', else 1
        uint32_t fiber_stack_kb = 1024;           // PSX_FIBER_STACK_KB: its decimal number, raised to 256; 1024 absent or empty
        std::string xprobe_watch;                 // PSX_XPROBE_WATCH: the call-depth probe's watched PCs as text
        int32_t xprobe_frame_trip = -1;           // PSX_XPROBE_FRAME_TRIP: its decimal number; -1 absent or empty
        int32_t xprobe_stk_kb = -1;               // PSX_XPROBE_STK_KB: likewise
        int32_t xprobe_warmup = -1;               // PSX_XPROBE_WARMUP: likewise
        uint32_t sd_watch_pc = 0;                 // SD_WATCH_PC: its hexadecimal number; 0 absent or empty
    } cpu;

    struct Gpu {
        std::string dma_model;               // PSX_GPU_DMA_MODEL (the SPU reads it too)
        std::string status_model;            // PSX_GPU_STATUS_MODEL
        std::string screen;                  // PSX_SCREEN: a screen kind name that replaces the setting
        bool pollhack_vblank = false;        // PSX_POLLHACK_VBLANK: begins with '1'
        bool net_vram_dirty_verify = false;  // PSX_NET_VRAM_DIRTY_VERIFY: set, not empty and not beginning with '0'
        bool ws_force_2d = false;            // PSX_WS_FORCE_2D: begins with '1'
    } gpu;

    // PSX_REFERENCE_PROFILE: "octoshock-2.2.2" turns the whole reference timing profile on without a
    // recorded route; it fills every model field below that its own variable leaves empty (the raster
    // VBlank, GPUSTAT from the raster, the reference GPU runtime with its DMA models, the CD-ROM and
    // ordering-table DMA models and the MDEC input model). Any other text but "0" is kept in
    // `reference_profile_refused` and refuses the start.
    bool reference_profile = false;
    std::string reference_profile_refused;

    // The recorded input route the reference models replay against.
    struct InputRoute {
        bool file_set = false;  // PSX_INPUT_ROUTE_FILE is set, even to an empty text
        std::string file;       // PSX_INPUT_ROUTE_FILE
        bool capture_dir_set = false;   // PSX_INPUT_ROUTE_CAPTURE_DIR is set
        std::string capture_dir;        // PSX_INPUT_ROUTE_CAPTURE_DIR
        std::string port2;              // PSX_INPUT_ROUTE_PORT2
        std::string axis_model;         // PSX_INPUT_ROUTE_AXIS_MODEL
        std::string exit_after_markers; // PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS
        std::string full_audit;         // PSX_INPUT_ROUTE_FULL_AUDIT
        std::string dma_model;          // PSX_INPUT_ROUTE_DMA_MODEL
        // The first diagnostic-only route variable that is set (WATCH_U16 and CARD1_SHA256 with any
        // value, NEUTRAL_TAIL, CPU_STATE, VIDEO_STATE and TRACE with a value other than "0").
        std::string diagnostic_only;
        // The audit observer's settings; the "set" flags tell an unset variable from an empty one.
        bool capture_every_set = false, neutral_tail_set = false, watch_u16_set = false, terminal_return_set = false;
        std::string capture_every;    // PSX_INPUT_ROUTE_CAPTURE_EVERY
        std::string neutral_tail;     // PSX_INPUT_ROUTE_NEUTRAL_TAIL
        std::string watch_u16;        // PSX_INPUT_ROUTE_WATCH_U16
        std::string terminal_return;  // PSX_SOURCE_TERMINAL_RETURN
        std::string cpu_state;        // PSX_INPUT_ROUTE_CPU_STATE
        std::string video_state;      // PSX_INPUT_ROUTE_VIDEO_STATE
        std::string trace;            // PSX_INPUT_ROUTE_TRACE
        bool card_sha256_set[2] = {false, false};
        std::string card_sha256[2];  // PSX_INPUT_ROUTE_CARD1_SHA256, PSX_INPUT_ROUTE_CARD2_SHA256
    } input_route;

    struct Timers {
        std::string timer1_model;       // PSX_TIMER1_MODEL
        std::string timer2_model;       // PSX_TIMER2_MODEL
        std::string route_field_model;  // PSX_INPUT_ROUTE_FIELD_MODEL
    } timers;

    struct Sio {
        std::string pad_command_model;  // PSX_INPUT_ROUTE_PAD_COMMAND_MODEL
        std::string mode_model;         // PSX_INPUT_ROUTE_MODE_MODEL
        std::string card_model;         // PSX_INPUT_ROUTE_CARD_MODEL
        std::string pad_ack_model;      // PSX_INPUT_ROUTE_PAD_ACK_MODEL
        int pad_sync_rx = -1;           // PSX_SIO_PAD_SYNC_RX: -1 absent or empty, 1 when it begins with '1', else 0
    } sio;

    struct Mdec {
        std::string source_model;  // PSX_MDEC_SOURCE_MODEL
    } mdec;

    struct Spu {
        // PSX_AUDIO_SHADOW: -1 absent (the setting decides); 1 when it begins with one of "1OTYoty", else 0.
        int audio_shadow = -1;
        bool keyoff_reference = false;  // PSX_SPU_KEYOFF_MODEL: exactly "octoshock-1.11.9"
    } spu;

    // The CD-ROM controller and the disc reader beneath it.
    struct Cdrom {
        std::string firmware_model;               // PSX_CD_FIRMWARE_MODEL
        std::string xa_eof_model;                 // PSX_CD_XA_EOF_MODEL
        std::string cold_status_model;            // PSX_CD_COLD_STATUS_MODEL
        std::string toc_seek_model;               // PSX_CD_TOC_SEEK_MODEL
        std::string explicit_seek_model;          // PSX_CD_EXPLICIT_SEEK_MODEL
        std::string read_start_model;             // PSX_CD_READ_START_MODEL
        std::string source_clock_tape;            // PSX_CD_SOURCE_CLOCK_TAPE (the disc reader reads it too)
        std::string source_clock_tape_extension;  // PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION
        std::string drive_model;                  // PSX_CD_DRIVE_MODEL
        std::string init_draw_order;              // PSX_CD_INIT_DRAW_ORDER
        std::string cdda_model;                   // PSX_CD_CDDA_MODEL
        std::string dma_model;                    // PSX_CD_DMA_MODEL
        std::string tray_model;                   // PSX_CD_TRAY_MODEL
        bool post_load_probe = false;             // PSX_POST_LOAD_PROBE: begins with '1'
        bool bisect_trace = false;                // PSX_RB_CD_BISECT: set, not empty and not beginning with '0'
        bool dma_trace = false;                   // PSX_CD_DMA_TRACE: likewise
    } cdrom;

    // Precise-geometry overrides of the session set-up: -1 absent, else 1 when the first character
    // exists and is not '0' (an empty value is 0).
    struct Pgxp {
        int geometry_correction = -1;    // PSX_GEOMETRY_CORRECTION
        int perspective_texturing = -1;  // PSX_PERSPECTIVE_TEXTURING
        int cpu_mode = -1;               // PSX_PGXP_CPU_MODE
        int culling = -1;                // PSX_PGXP_CULLING
    } pgxp;

    // The rewind history; its module parses the numbers.
    struct Rewind {
        std::string on;            // PSX_REWIND
        std::string interval;      // PSX_REWIND_INTERVAL
        std::string fmv_interval;  // PSX_REWIND_FMV_INTERVAL
        std::string depth;         // PSX_REWIND_DEPTH
    } rewind;

    // State saves at frame returns of a reference-profile run and the identity of their manifests.
    struct Tas {
        std::string save_state_at;         // PSX_TAS_SAVE_STATE_AT
        std::string save_state_path;       // PSX_TAS_SAVE_STATE_PATH
        std::string legacy_clock_path;     // PSX_TAS_RESUME_LEGACY_CLOCK_PATH
        std::string legacy_clock_sha256;   // PSX_TAS_RESUME_LEGACY_CLOCK_SHA256
        std::string spu_keyoff_from;       // PSX_TAS_RESUME_SPU_KEYOFF_FROM
        std::string compatible_build;      // PSX_TAS_RESUME_COMPATIBLE_BUILD
        std::string resume_state;          // PSX_TAS_RESUME_STATE
        std::string spu_keyoff_model;      // PSX_SPU_KEYOFF_MODEL, as given
        std::string cd_source_clock_tape;  // PSX_CD_SOURCE_CLOCK_TAPE, as given
    } tas;

    // The reference profile's comparison probes and state survey, as given; the probes check them
    // at first use. The "set" flags tell an unset variable from an empty one.
    struct Probes {
        std::string cpu_return;  // PSX_SOURCE_CPU_RETURN_PROBE
        std::string ram_page;    // PSX_SOURCE_RAM_PAGE_PROBE
        std::string capacity;    // PSX_SOURCE_OBSERVER_CAPACITY_V1
        std::string e_survey;    // PSX_E_SURVEY
        std::string device_history;  // PSX_SOURCE_DEVICE_HISTORY_PROBE
        bool cpu_max_frames_set = false, ram_max_frames_set = false, ram_snapshot_frames_set = false,
             boundary_window_set = false;
        std::string cpu_max_frames;       // PSX_SOURCE_CPU_MAX_FRAMES
        std::string ram_max_frames;       // PSX_SOURCE_RAM_MAX_FRAMES
        std::string ram_snapshot_frames;  // PSX_SOURCE_RAM_SNAPSHOT_FRAMES
        std::string boundary_window;      // PSX_SOURCE_CPU_BOUNDARY_WINDOW
    } probes;

    // Every PSX_* entry of the environment ("NAME=VALUE"), in the environment's order, at most 512;
    // the configuration digest of state saves is taken over them.
    std::vector<std::string> environment;
};

// Reads the environment into the record, replacing what it held. Start-up calls it once, before
// anything consults the record; a test that changes a variable calls it again.
void psx_switches_load();

// The record; the first access loads it when nothing has yet, so a tool or a test that never calls
// the loader still sees the environment. Devices read it when they start (or cache what they read).
const PsxSwitches& psx_switches();

// Replaces the record with the given one (tests that check one device under a switch).
void psx_switches_set(const PsxSwitches& switches);

// The reference models may be chosen: a recorded route plays, or the reference profile is on.
bool psx_reference_models_allowed(const PsxSwitches& switches);

// The reference profile's model of each kind, as its variable would name it.
constexpr const char* kReferenceProfileName = "octoshock-2.2.2";
constexpr const char* kReferenceFieldModel = "octoshock-2.2.2-ntsc-raster";
constexpr const char* kReferenceGpuStatusModel = "octoshock-2.2.2-raster";
constexpr const char* kReferenceGpuDmaModel = "octoshock-2.2.2-bounded-quad";
constexpr const char* kReferenceCdDmaModel = "octoshock-2.2.2";
constexpr const char* kReferenceOtcDmaModel = "octoshock-2.2.2-otc";
constexpr const char* kReferenceMdecModel = "octoshock-2.3";
