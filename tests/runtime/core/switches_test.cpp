// The switch loader: each variable reaches its field by the rule its device reads it with.
#include "psx/switches.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace {

using Field = std::function<std::string(const PsxSwitches&)>;

// The overload is picked by the field's type. A plain int would convert equally well to bool and
// to int64_t and not compile, which is why the numeric readers below cast to int64_t.
std::string text(bool v) { return v ? "1" : "0"; }
// Decimal with a sign, so an undecided setting compares as "-1".
std::string text(int64_t v) { return std::to_string(v); }
std::string text(const std::string& v) { return v; }

// Wraps a reader of one field into a Field. Bool, number and string readers then share one type
// and can sit in one table, with the matching text overload fixed at compile time.
template <typename F>
Field field(F f) {
    // Captures f by value because the returned closure outlives this call.
    return [f](const PsxSwitches& s) { return text(f(s)); };
}

// Sets one variable (or removes it) for the case and puts back what the process had.
class ScopedVariable {
public:
    // Saves the old value before changing anything. A null value removes the variable while ""
    // sets it to empty, two states that several rules tell apart.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The text is copied at once, since the pointer from getenv may stop being valid after the
        // setenv below.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the environment first and reloads second, so the switch record follows what was put
    // back.
    ~ScopedVariable() {
        // An engaged optional holding "" is still true here, so a variable that was set but empty
        // comes back as empty and not as absent.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
        // Without this load the record would keep the case's value for whatever test runs next.
        // With several guards in one scope they unwind in reverse order, and the load in the last
        // destructor sees the environment fully restored.
        psx_switches_load();
    }

private:
    // Not owned: the name must outlive the guard, as the string literals used here do.
    const char* name_;
    // Empty when the variable was absent before the guard.
    std::optional<std::string> old_;
};

// Table test: a row sets one variable, loads, reads one field as text and compares it. A variable
// may appear with several fields, and a field with several values, to pin down the edges of its
// rule.
TEST(Switches, EachVariableIsReadByItsRule) {
    // The first character decides: "yes" gives 1, while "0", an empty text and an absent variable
    // give 0.
    const auto force_interp = field([](const PsxSwitches& s) { return s.core.force_interp; });
    // Default on, again by the first character: "01" turns it off although it is not exactly "0",
    // and an empty text leaves it on.
    const auto icache = field([](const PsxSwitches& s) { return s.core.icache; });
    // Compares the whole text, so "00" stays on here where the icache rule would turn it off.
    const auto sample_events = field([](const PsxSwitches& s) { return s.core.spu_sample_events; });
    // Accepts "3" but turns "4" into -1. "02" also becomes -1 although its number is smaller than
    // 3, so the spelling matters and not just the value.
    const auto same_thread = field([](const PsxSwitches& s) { return int64_t(s.core.same_thread_restore); });
    // Shares its variable with the next reader; the two differ on an empty text, which is on here
    // and off there.
    const auto mmio = field([](const PsxSwitches& s) { return s.core.mmio_wait; });
    // Absent is on but empty is off, so this field does tell the two apart. "2" is on and "00" is
    // off.
    const auto mmio_ref = field([](const PsxSwitches& s) { return s.core.mmio_wait_reference; });
    // Absent or empty gives 256. A small number is raised to the floor, 5 becoming 32, and one too
    // large for an int saturates, 99999999999 becoming 2147483647 and not a wrapped value.
    const auto limit = field([](const PsxSwitches& s) { return int64_t(s.cpu.recursion_limit); });
    // Negative input is clamped, so "-5" reads as 0, while 290 passes unchanged.
    const auto margin = field([](const PsxSwitches& s) { return int64_t(s.cpu.precise_margin); });
    // Three states: an empty text gives -1 for undecided, "0" gives 0, and other text such as "no"
    // gives 1. The word is not understood as a refusal.
    const auto scheduler = field([](const PsxSwitches& s) { return int64_t(s.cpu.hle_scheduler); });
    // The default is 1024 and the floor 256, so "100" is raised to 256 while "4096" is kept.
    const auto fiber_stack = field([](const PsxSwitches& s) { return int64_t(s.cpu.fiber_stack_kb); });
    // The name must match in case too: "Guest-Exception" leaves the model off.
    const auto syscall = field([](const PsxSwitches& s) { return s.cpu.syscall_exception; });
    // Also three states, but stricter than the scheduler's: "1" gives 1 and "2" gives 0, with an
    // empty text still undecided.
    const auto sync_rx = field([](const PsxSwitches& s) { return int64_t(s.sio.pad_sync_rx); });
    // Here only absence is undecided. An empty text is a decision for off, unlike in the two
    // readers above, and "false" is off while "yes" is on.
    const auto shadow = field([](const PsxSwitches& s) { return int64_t(s.spu.audio_shadow); });
    // Reports presence and not content, so an empty text still counts as set. The text itself has
    // its own row further down.
    const auto route_set = field([](const PsxSwitches& s) { return s.input_route.file_set; });
    const struct Case {
        const char* variable;
        const char* value;  // nullptr: absent
        // Holds its own copy of the reader, so a named reader can be reused over several rows.
        Field read;
        // Compared against the std::string that read returns, hence by characters and not by
        // pointer.
        const char* expected;
    } cases[] = {
        // Set, not empty and not beginning with '0'.
        {"PSX_FORCE_INTERP", nullptr, force_interp, "0"},
        {"PSX_FORCE_INTERP", "", force_interp, "0"},
        {"PSX_FORCE_INTERP", "0", force_interp, "0"},
        {"PSX_FORCE_INTERP", "yes", force_interp, "1"},
        {"PSX_SHELLWIN_INTERP", "1", field([](const PsxSwitches& s) { return s.core.shellwin_interp; }), "1"},
        {"PSX_NET_VRAM_DIRTY_VERIFY", "2", field([](const PsxSwitches& s) { return s.gpu.net_vram_dirty_verify; }),
         "1"},
        {"PSX_RB_CD_BISECT", "1", field([](const PsxSwitches& s) { return s.cdrom.bisect_trace; }), "1"},
        {"PSX_CD_DMA_TRACE", "on", field([](const PsxSwitches& s) { return s.cdrom.dma_trace; }), "1"},
        // Begins with '1'.
        {"PSX_IDLE_SKIP", "10", field([](const PsxSwitches& s) { return s.core.idle_skip; }), "1"},
        {"PSX_IDLE_SKIP", "yes", field([](const PsxSwitches& s) { return s.core.idle_skip; }), "0"},
        {"PSX_IDLE_SKIP_EXT", "1", field([](const PsxSwitches& s) { return s.core.idle_skip_ext; }), "1"},
        {"PSX_MURN_CARD_EVCB_PROTECT", "1", field([](const PsxSwitches& s) { return s.core.murn_card_evcb_protect; }),
         "1"},
        {"PSX_EVENT_STEP_CONSERVATIVE", "1", field([](const PsxSwitches& s) { return s.core.event_step_conservative; }),
         "1"},
        {"PSX_PRECISE_ALWAYS", "1", field([](const PsxSwitches& s) { return s.cpu.precise_always; }), "1"},
        {"PSX_PRECISE_SLICE", "1", field([](const PsxSwitches& s) { return s.cpu.precise_slice; }), "1"},
        {"PSX_POLLHACK_VBLANK", "1", field([](const PsxSwitches& s) { return s.gpu.pollhack_vblank; }), "1"},
        {"PSX_SLICE_SLOT_TAKE", "1", field([](const PsxSwitches& s) { return s.cpu.slice_slot_take; }), "1"},
        // The reference profile's slicing settings.
        {"PSX_SLICE_GPU_DEADLINE", "phase", field([](const PsxSwitches& s) { return s.cpu.slice_gpu_deadline_phase; }),
         "1"},
        {"PSX_SLICE_GPU_DEADLINE", "Phase", field([](const PsxSwitches& s) { return s.cpu.slice_gpu_deadline_phase; }),
         "0"},
        {"PSX_SLICE_BOUND", "icache", field([](const PsxSwitches& s) { return int64_t(s.cpu.slice_bound); }), "2"},
        {"PSX_SLICE_BOUND", "none", field([](const PsxSwitches& s) { return int64_t(s.cpu.slice_bound); }), "3"},
        {"PSX_SLICE_BOUND", "x", field([](const PsxSwitches& s) { return int64_t(s.cpu.slice_bound); }), "0"},
        {"PSX_SLICE_IRQ_HANDOFF", nullptr, field([](const PsxSwitches& s) { return int64_t(s.cpu.slice_irq_handoff); }),
         "-1"},
        {"PSX_SLICE_IRQ_HANDOFF", "0", field([](const PsxSwitches& s) { return int64_t(s.cpu.slice_irq_handoff); }),
         "0"},
        {"PSX_POST_LOAD_PROBE", "1", field([](const PsxSwitches& s) { return s.cdrom.post_load_probe; }), "1"},
        // On unless it begins with '0'.
        {"PSX_ICACHE", nullptr, icache, "1"},
        {"PSX_ICACHE", "", icache, "1"},
        {"PSX_ICACHE", "01", icache, "0"},
        {"PSX_DEFER_SWITCH", "0", field([](const PsxSwitches& s) { return s.core.defer_switch; }), "0"},
        {"PSX_LOAD_DELAY", "0", field([](const PsxSwitches& s) { return s.core.load_delay; }), "0"},
        {"PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0",
         field([](const PsxSwitches& s) { return s.cpu.fail_fast_unknown_dispatch; }), "0"},
        {"PSX_DIRTY_ENTRY_POLL", "0", field([](const PsxSwitches& s) { return s.cpu.dirty_entry_poll; }), "0"},
        {"PSX_CONSOLE_TIMING", nullptr, field([](const PsxSwitches& s) { return s.core.console_timing; }), "1"},
        {"PSX_CONSOLE_TIMING", "", field([](const PsxSwitches& s) { return s.core.console_timing; }), "1"},
        {"PSX_CONSOLE_TIMING", "0", field([](const PsxSwitches& s) { return s.core.console_timing; }), "0"},
        {"PSX_CONSOLE_TIMING", "1", field([](const PsxSwitches& s) { return s.core.console_timing; }), "1"},
        // On unless exactly "0".
        {"PSX_SPU_SAMPLE_EVENTS", "0", sample_events, "0"},
        {"PSX_SPU_SAMPLE_EVENTS", "00", sample_events, "1"},
        {"PSX_SPU_SAMPLE_EVENTS", "", sample_events, "1"},
        {"PSX_EXC_CLEAR_RESUME_LATCH", "0", field([](const PsxSwitches& s) { return s.core.exc_clear_resume_latch; }),
         "0"},
        // One reading per column of the load timing.
        {"PSX_MMIO_WAIT", "", mmio, "1"},
        {"PSX_MMIO_WAIT", "", mmio_ref, "0"},
        {"PSX_MMIO_WAIT", "00", mmio, "0"},
        {"PSX_MMIO_WAIT", "00", mmio_ref, "0"},
        {"PSX_MMIO_WAIT", "2", mmio_ref, "1"},
        {"PSX_MMIO_WAIT", nullptr, mmio_ref, "1"},
        // Numbers.
        {"PSX_POLL_PROOF", "16", field([](const PsxSwitches& s) { return int64_t(s.core.poll_proof); }), "16"},
        {"PSX_SAME_THREAD_RESTORE", "3", same_thread, "3"},
        {"PSX_SAME_THREAD_RESTORE", "4", same_thread, "-1"},
        {"PSX_SAME_THREAD_RESTORE", "02", same_thread, "-1"},
        {"PSX_RECURSION_LIMIT", nullptr, limit, "256"},
        {"PSX_RECURSION_LIMIT", "", limit, "256"},
        {"PSX_RECURSION_LIMIT", "5", limit, "32"},
        {"PSX_RECURSION_LIMIT", "99999999999", limit, "2147483647"},
        {"PSX_PRECISE_MARGIN", "290", margin, "290"},
        {"PSX_PRECISE_MARGIN", "-5", margin, "0"},
        {"PSX_FIBER_STACK_KB", nullptr, fiber_stack, "1024"},
        {"PSX_FIBER_STACK_KB", "", fiber_stack, "1024"},
        {"PSX_FIBER_STACK_KB", "100", fiber_stack, "256"},
        {"PSX_FIBER_STACK_KB", "4096", fiber_stack, "4096"},
        {"PSX_KERNEL_BLESS", "0", field([](const PsxSwitches& s) { return s.core.kernel_bless; }), "0"},
        {"PSX_KERNEL_BLESS", "", field([](const PsxSwitches& s) { return s.core.kernel_bless; }), "1"},
        {"PSX_KERNEL_PATCH_RANGES", "0", field([](const PsxSwitches& s) { return s.core.kernel_patch_ranges; }), "0"},
        {"PSX_KERNEL_BLESS_SOURCE_DIAG", "1",
         field([](const PsxSwitches& s) { return s.core.kernel_bless_source_diag; }), "1"},
        {"PSX_KERNEL_BLESS_PARANOID", "1", field([](const PsxSwitches& s) { return s.core.kernel_bless_paranoid; }),
         "1"},
        // Flags whose absence leaves the decision elsewhere.
        {"PSX_HLE_SCHEDULER", "", scheduler, "-1"},
        {"PSX_HLE_SCHEDULER", "0", scheduler, "0"},
        {"PSX_HLE_SCHEDULER", "no", scheduler, "1"},
        {"PSX_SIO_PAD_SYNC_RX", "", sync_rx, "-1"},
        {"PSX_SIO_PAD_SYNC_RX", "2", sync_rx, "0"},
        {"PSX_SIO_PAD_SYNC_RX", "1", sync_rx, "1"},
        {"PSX_AUDIO_SHADOW", nullptr, shadow, "-1"},
        {"PSX_AUDIO_SHADOW", "", shadow, "0"},
        {"PSX_AUDIO_SHADOW", "yes", shadow, "1"},
        {"PSX_AUDIO_SHADOW", "false", shadow, "0"},
        {"PSX_INPUT_ROUTE_FILE", "", route_set, "1"},
        {"PSX_INPUT_ROUTE_FILE", nullptr, route_set, "0"},
        // Exact names.
        {"PSX_SYSCALL_MODEL", "guest-exception", syscall, "1"},
        {"PSX_SYSCALL_MODEL", "Guest-Exception", syscall, "0"},
        {"PSX_CRITICAL_SECTION_MODEL", "exception",
         field([](const PsxSwitches& s) { return s.cpu.critical_section_exception; }), "1"},
        {"PSX_SPU_KEYOFF_MODEL", "octoshock-1.11.9", field([](const PsxSwitches& s) { return s.spu.keyoff_reference; }),
         "1"},
        // Texts the devices check themselves.
        {"PSX_GPU_DMA_MODEL", "m", field([](const PsxSwitches& s) { return s.gpu.dma_model; }), "m"},
        {"PSX_GPU_STATUS_MODEL", "m", field([](const PsxSwitches& s) { return s.gpu.status_model; }), "m"},
        {"PSX_SCREEN", "crt", field([](const PsxSwitches& s) { return s.gpu.screen; }), "crt"},
        {"PSX_INPUT_ROUTE_FILE", "r", field([](const PsxSwitches& s) { return s.input_route.file; }), "r"},
        {"PSX_TIMER1_MODEL", "m", field([](const PsxSwitches& s) { return s.timers.timer1_model; }), "m"},
        {"PSX_TIMER2_MODEL", "m", field([](const PsxSwitches& s) { return s.timers.timer2_model; }), "m"},
        {"PSX_INPUT_ROUTE_FIELD_MODEL", "m", field([](const PsxSwitches& s) { return s.timers.route_field_model; }),
         "m"},
        {"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "m", field([](const PsxSwitches& s) { return s.sio.pad_command_model; }),
         "m"},
        {"PSX_INPUT_ROUTE_MODE_MODEL", "m", field([](const PsxSwitches& s) { return s.sio.mode_model; }), "m"},
        {"PSX_INPUT_ROUTE_CARD_MODEL", "m", field([](const PsxSwitches& s) { return s.sio.card_model; }), "m"},
        {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "m", field([](const PsxSwitches& s) { return s.sio.pad_ack_model; }), "m"},
        {"PSX_MDEC_SOURCE_MODEL", "m", field([](const PsxSwitches& s) { return s.mdec.source_model; }), "m"},
        {"PSX_CD_FIRMWARE_MODEL", "m", field([](const PsxSwitches& s) { return s.cdrom.firmware_model; }), "m"},
        {"PSX_CD_XA_EOF_MODEL", "m", field([](const PsxSwitches& s) { return s.cdrom.xa_eof_model; }), "m"},
        {"PSX_CD_COLD_STATUS_MODEL", "m", field([](const PsxSwitches& s) { return s.cdrom.cold_status_model; }), "m"},
        {"PSX_CD_TOC_SEEK_MODEL", "m", field([](const PsxSwitches& s) { return s.cdrom.toc_seek_model; }), "m"},
        {"PSX_CD_EXPLICIT_SEEK_MODEL", "m", field([](const PsxSwitches& s) { return s.cdrom.explicit_seek_model; }),
         "m"},
        {"PSX_CD_READ_START_MODEL", "m", field([](const PsxSwitches& s) { return s.cdrom.read_start_model; }), "m"},
        {"PSX_CD_SOURCE_CLOCK_TAPE", "m", field([](const PsxSwitches& s) { return s.cdrom.source_clock_tape; }), "m"},
        {"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", "m",
         field([](const PsxSwitches& s) { return s.cdrom.source_clock_tape_extension; }), "m"},
        {"PSX_CD_DRIVE_MODEL", "m", field([](const PsxSwitches& s) { return s.cdrom.drive_model; }), "m"},
        {"PSX_CD_INIT_DRAW_ORDER", "m", field([](const PsxSwitches& s) { return s.cdrom.init_draw_order; }), "m"},
        {"PSX_CD_CDDA_MODEL", "m", field([](const PsxSwitches& s) { return s.cdrom.cdda_model; }), "m"},
        {"PSX_CD_DMA_MODEL", "m", field([](const PsxSwitches& s) { return s.cdrom.dma_model; }), "m"},
        {"PSX_CD_TRAY_MODEL", "m", field([](const PsxSwitches& s) { return s.cdrom.tray_model; }), "m"},
    };
    for (const Case& c : cases) {
        // All rows share one EXPECT line, so the trace is what identifies a failing row. It prints
        // an empty value as ="" and a missing one as absent.
        SCOPED_TRACE(std::string(c.variable) + (c.value ? std::string("=\"") + c.value + "\"" : " absent"));
        // Constructed inside the loop body, so its destructor undoes this row before the next one
        // starts and no setting leaks from row to row.
        ScopedVariable v(c.variable, c.value);
        // Has to follow the guard: the record does not notice the environment change by itself.
        psx_switches_load();
        // A mismatch is recorded without leaving the loop, so one run reports every failing row.
        EXPECT_EQ(c.read(psx_switches()), c.expected);
    }
}

// The record holds what was read: a change to the environment shows only after the next load.
TEST(Switches, RecordChangesOnlyAtLoad) {
    ScopedVariable v("PSX_POLL_PROOF", "7");
    psx_switches_load();
    // Goes around the guard on purpose. The guard saved the process's value before writing 7, so
    // its destructor still restores the right one.
    setenv("PSX_POLL_PROOF", "9", 1);
    EXPECT_EQ(psx_switches().core.poll_proof, 7);
    psx_switches_load();
    EXPECT_EQ(psx_switches().core.poll_proof, 9);
    PsxSwitches set;
    set.core.poll_proof = 3;
    // The environment still says 9, so the 3 read next can come only from this call. The guard's
    // load at the end of the scope replaces this hand-made record again.
    psx_switches_set(set);
    EXPECT_EQ(psx_switches().core.poll_proof, 3);
}

// The reference profile from one switch fills every model its own variable leaves empty and leaves
// the console's timing off unless that is set; an unknown profile is kept to be refused and fills
// nothing.
TEST(Switches, TheReferenceProfileFillsTheModelsLeftUnset) {
    {
        ScopedVariable profile("PSX_REFERENCE_PROFILE", "octoshock-2.2.2");
        // Differs from the profile's version, so the check on source_model below can tell a kept
        // value from a filled one.
        ScopedVariable mdec("PSX_MDEC_SOURCE_MODEL", "octoshock-2.4.2");
        // Removed so that the profile decides. Without a profile an absent variable reads as on,
        // as the table above shows.
        ScopedVariable timing("PSX_CONSOLE_TIMING", nullptr);
        psx_switches_load();
        const PsxSwitches& s = psx_switches();
        EXPECT_TRUE(s.reference_profile);
        EXPECT_FALSE(s.core.console_timing);
        EXPECT_TRUE(psx_reference_models_allowed(s));
        // Filling the route's models must not look as if a route file had been named.
        EXPECT_FALSE(s.input_route.file_set);
        // The filled texts carry a suffix per device, so the profile's name is not simply copied
        // into the fields. These checks need the process to start without these model variables,
        // since a value of their own would win.
        EXPECT_EQ(s.timers.route_field_model, "octoshock-2.2.2-ntsc-raster");
        EXPECT_EQ(s.gpu.status_model, "octoshock-2.2.2-raster");
        EXPECT_EQ(s.gpu.dma_model, "octoshock-2.2.2-bounded-quad");
        EXPECT_EQ(s.cdrom.dma_model, "octoshock-2.2.2");
        EXPECT_EQ(s.input_route.dma_model, "octoshock-2.2.2-otc");
        // The variable's own 2.4.2 survives the 2.2.2 profile.
        EXPECT_EQ(s.mdec.source_model, "octoshock-2.4.2");
    }
    {
        ScopedVariable profile("PSX_REFERENCE_PROFILE", "octoshock-2.2.2");
        // An explicit "1" outranks the profile, which would otherwise leave the timing off.
        ScopedVariable timing("PSX_CONSOLE_TIMING", "1");
        psx_switches_load();
        EXPECT_TRUE(psx_switches().core.console_timing);
    }
    // Empty and "0" both mean that no profile was asked for, so nothing is recorded as refused.
    for (const char* off : {"", "0"}) {
        ScopedVariable profile("PSX_REFERENCE_PROFILE", off);
        psx_switches_load();
        EXPECT_FALSE(psx_switches().reference_profile);
        EXPECT_TRUE(psx_switches().reference_profile_refused.empty());
        EXPECT_FALSE(psx_reference_models_allowed(psx_switches()));
    }
    ScopedVariable profile("PSX_REFERENCE_PROFILE", "octoshock-9");
    psx_switches_load();
    EXPECT_FALSE(psx_switches().reference_profile);
    // The refused text is kept whole, which separates an unknown name from the off values above,
    // where this field stays empty.
    EXPECT_EQ(psx_switches().reference_profile_refused, "octoshock-9");
    EXPECT_TRUE(psx_switches().gpu.dma_model.empty());
}

}  // namespace
