// Dispatch: unassigned codes ignored, busy time, the projection hook, the replay sandbox and PGXP hand-offs.
#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/gte.h"
#include "tests/runtime/gte/fakes.h"

namespace {

class DispatchTest : public GteTest {};

// The data registers then the control registers, as MFC2 and CFC2 read them.
std::vector<uint32_t> words(const CPUState& c) {
    std::vector<uint32_t> w(64);
    gte_registers_to_words(&c, w.data(), w.data() + 32);
    return w;
}

TEST_F(DispatchTest, UnassignedFunctionCodeLeavesEveryRegisterAndTheBusyTime) {
    projection_setup();
    vector(0, 100, -50, 1000);
    // A nonzero FLAG makes it visible if an ignored code clears it like a real command.
    gte_write_ctrl(&cpu, 31, 0x80001000);
    const CPUState before = cpu;
    for (unsigned word : {0x0000001Au, 0x01E00000u, 0x0000003Bu}) {
        run(word);
        psx_hle_gte_execute(&cpu, static_cast<int>(word));
        EXPECT_EQ(words(cpu), words(before)) << std::hex << word;
        EXPECT_EQ(cpu.gte_busy_until, before.gte_busy_until);
    }
}

// Runs 22 commands, with sf alone and with lm alone, twice from identical registers: once with
// FLAG clear and once with its writable bits set. A flag bit carried over from before the command
// would make the two register files differ.
TEST_F(DispatchTest, EveryCommandStartsFromAClearFlag) {
    projection_setup();
    apply({{'C', 8, 0x0800},
           {'C', 10, 0x0800},
           {'C', 12, 0x0800},
           {'C', 16, 0x1000},
           {'C', 18, 0x1000},
           {'C', 20, 0x1000},
           {'C', 13, 0x100},
           {'C', 21, 0x80},
           {'C', 29, 0x155},
           {'C', 30, 0x100},
           {'D', 6, 0x20804020},
           {'D', 8, 0x0800},
           {'D', 9, 0x7000},
           {'D', 10, 0xFFFF7000},
           {'D', 11, 0x100},
           {'D', 12, 0x00100010},
           {'D', 13, 0x00200050},
           {'D', 14, 0x00600020}});
    vector(0, 100, -50, 1000);
    vector(1, -3000, 200, -20);
    vector(2, 0x7FFF, -0x8000, 5);
    const CPUState start = cpu;
    for (unsigned code : {0x01u, 0x06u, 0x0Cu, 0x10u, 0x11u, 0x12u, 0x13u, 0x14u, 0x16u, 0x1Bu, 0x1Cu,
                          0x1Eu, 0x20u, 0x28u, 0x29u, 0x2Au, 0x2Du, 0x2Eu, 0x30u, 0x3Du, 0x3Eu, 0x3Fu}) {
        for (unsigned sf_lm : {0x00080000u, 0x00000400u}) {
            const unsigned word = code | sf_lm;
            cpu = start;
            psx_hle_gte_execute(&cpu, static_cast<int>(word));
            const std::vector<uint32_t> from_clear = words(cpu);
            cpu = start;
            gte_write_ctrl(&cpu, 31, -1);
            psx_hle_gte_execute(&cpu, static_cast<int>(word));
            EXPECT_EQ(words(cpu), from_clear) << std::hex << word;
        }
    }
}

TEST_F(DispatchTest, CommandLatencyIsChargedToTheNextRegisterRead) {
    projection_setup();
    vector(0, 100, -50, 1000);
    // Copied before the command runs, so both entry points work on the same input.
    CPUState hle = cpu;
    psx_cycle_count = 1000;
    run(0x00080030);  // RTPT: 23 cycles
    // The busy time ends at 1000 + 23 - 1. The read that follows moves the clock there, a wait of
    // 22 cycles.
    EXPECT_EQ(cpu.gte_busy_until, 1022u);
    psx_gte_read(&cpu, 2);  // an MFC2 right after
    EXPECT_EQ(psx_cycle_count, 1022u);
    EXPECT_EQ(cpu.load_last_credit, 22);

    psx_hle_gte_execute(&hle, 0x00080030);  // same registers, no busy time
    EXPECT_EQ(hle.gte_busy_until, 0u);
    EXPECT_EQ(psx_cycle_count, 1022u);
    EXPECT_EQ(words(hle), words(cpu));

    run(0x00000006);  // NCLIP
    // NCLIP takes 8 cycles from the current clock: 1022 + 8 - 1.
    EXPECT_EQ(cpu.gte_busy_until, 1029u);
}

int g_hook_result = 0;
// Overwrites TRX before the projection. A nonzero return asks for the old translation to be put
// back afterwards; 0 leaves the 100 in place.
int set_trx_hook(CPUState* cpu, unsigned, bool) {
    gte_write_ctrl(cpu, 5, 100);
    return g_hook_result;
}

TEST_F(DispatchTest, ProjectionHookChangesTranslationForOneCommandWhenItSaysSo) {
    for (int result : {1, 0}) {
        cpu = CPUState{};
        projection_setup();
        gte_write_ctrl(&cpu, 5, 7);
        g_hook_result = result;
        g_psx_projection_command = set_trx_hook;
        run(0x00080001);
        // V0 is zero, so MAC1 equals the TRX that the projection used.
        EXPECT_EQ(data(25), 100u) << result;  // the projection used the hook's TRX
        EXPECT_EQ(ctrl(5), result ? 7u : 100u);
    }
    cpu = CPUState{};
    gte_write_ctrl(&cpu, 5, 7);
    // The hook is still installed here, so an unchanged TRX shows that SQR does not call it.
    run(0x00000028);  // not a projection: no hook
    EXPECT_EQ(ctrl(5), 7u);
}

TEST_F(DispatchTest, ReplaySandboxRunsProjectionsWithoutSideEffects) {
    projection_setup();
    // The fake drops pushed positions while this is 0.
    g_pgxp_active = 1;
    vector(0, 100, -50, 1000);
    cpu.gpr[31] = 0x80011234;

    run(0x00080001);
    EXPECT_EQ(gtefake::ws_project_notes, 1u);
    ASSERT_EQ(gtefake::pushes.size(), 1u);
    EXPECT_EQ(gtefake::pushes[0].sxy, 0x00460104u);
    EXPECT_EQ(gtefake::pushes[0].x, 260 << 16);
    EXPECT_EQ(gtefake::pushes[0].z, 1000);

    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    // A second begin is refused with 0 while the sandbox is open.
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);
    cpu.gpr[31] = 0x80022222;
    run(0x00080030);
    EXPECT_EQ(gtefake::ws_project_notes, 1u);
    EXPECT_EQ(gtefake::pushes.size(), 1u);
    EXPECT_EQ(gtefake::sxy_notes, 4u);  // screen positions are still noted for widescreen
    EXPECT_EQ(data(12), 0x00460104u);   // the registers themselves are computed as usual
    // Returns the gpr[31] seen by the last projection outside the sandbox, not the 0x80022222 set
    // inside it. With nothing left to close, the next call returns 0.
    EXPECT_EQ(gte_replay_side_effects_end(), 0x80011234u);
    EXPECT_EQ(gte_replay_side_effects_end(), 0u);

    run(0x00080030);
    // Recording resumes after the sandbox: 1 from the RTPS plus 3 from this RTPT.
    EXPECT_EQ(gtefake::ws_project_notes, 4u);
    EXPECT_EQ(gtefake::pushes.size(), 4u);
}

TEST_F(DispatchTest, EveryCommandEndsWithItsPgxpNotice) {
    for (uint32_t word : {0x00080001u, 0x00000006u, 0x00084012u, 0x0000002Du}) run(word);
    // The notice carries the 6-bit function code, without the sf, lm or selector bits: 0x00084012
    // arrives as 0x12.
    EXPECT_EQ(gtefake::op_ends, (std::vector<unsigned>{0x01, 0x06, 0x12, 0x2D}));
}

TEST_F(DispatchTest, MvmvaHandsItsInputsAndResultsToPgxp) {
    apply({{'C', 0, 0x1000}, {'C', 2, 0x1000}, {'C', 4, 0x1000}, {'C', 5, 3}, {'D', 0, 10 | 20 << 16}, {'D', 1, 30}});
    run(0x00080012);
    ASSERT_EQ(gtefake::mvmva.size(), 1u);
    // Refers into the vector, so read it before another MVMVA can append and move the elements.
    const PGXPMvmva& rec = gtefake::mvmva[0];
    EXPECT_EQ(rec.matrix_select, 0u);
    EXPECT_EQ(rec.vector_select, 0u);
    EXPECT_EQ(rec.translation_select, 0u);
    EXPECT_EQ(rec.shift, 12u);
    EXPECT_EQ(rec.matrix[0], 0x1000);
    EXPECT_EQ(rec.matrix[4], 0x1000);
    EXPECT_EQ(rec.vector[2], 30);
    // The translation is handed over already shifted left by 12, while mac holds the shifted
    // result: 10 + 3 = 13.
    EXPECT_EQ(rec.translation[0], 3 * 4096);
    EXPECT_EQ(rec.mac[0], 13);
    EXPECT_EQ(rec.ir[1], 20u);

    gte_replay_side_effects_begin();
    run(0x00080012);
    gte_replay_side_effects_end();
    EXPECT_EQ(gtefake::mvmva.size(), 1u);
}

TEST_F(DispatchTest, TraceQueriesAreEmpty) {
    // Starts non-empty so that the check below proves the dump wrote a terminator.
    char buf[8] = "junk";
    EXPECT_EQ(gte_get_exec_count(), 0u);
    EXPECT_EQ(gte_rtp_ring_dump_json(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(gte_fstat_dump_json(nullptr, 8), 0);
}

TEST_F(DispatchTest, NclipSignAnswersTheNativeSignWithoutPreciseData) {
    // The expected value is -1, 0 or 1; the PGXP fake offers no precise area, so the sign comes
    // from mac0.
    for (int mac0 : {-5, 0, 7}) EXPECT_EQ(gte_nclip_exact_sign(mac0, 0x80010000), (mac0 > 0) - (mac0 < 0));
}

}  // namespace
