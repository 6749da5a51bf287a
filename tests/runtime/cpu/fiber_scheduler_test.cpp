// The fiber (LLE) thread scheduler over TCBs this test lays out, with guest threads scripted by the
// backend's dispatch (this binary runs with PSX_HLE_SCHEDULER=0 and PSX_FIBER_STACK_KB=100).
#include <unistd.h>

#include <cstring>
#include <vector>

#include "cpu_fixture.h"
#include "psx/bios.h"
#include "psx/fibers.h"
#include "psx/guest_scheduler.h"
#include "psx/memory.h"
#include "psx/traps.h"
#include "test_support.h"

namespace {

constexpr uint32_t kPcb = 0x80180000, kBase = 0x80100000, kBlocks = 40;
constexpr uint32_t kA = kBase, kB = kBase + kTcbSize;
constexpr uint32_t kReturns = 0x80020000, kClosesItself = 0x80021000, kCallerRa = 0x80012340;

struct Script {
    std::vector<uint32_t> ran;  // start PC of every thread run
    void* main_fiber = nullptr;
    bool on_own_fiber = true;
    bool closer_continued = false;
} s;

void scripted_dispatch(CPUState* cpu, uint32_t pc) {
    s.ran.push_back(pc);
    if (psx_fiber_current() == s.main_fiber) s.on_own_fiber = false;
    if (pc == kClosesItself) {
        const uint32_t self = psx_sched_current_tcb(cpu);
        cpu->write_word(self, kTcbStatusFree);
        cpu->gpr[31] = kClosesItself + 0x40;
        psx_sched_change_thread(cpu, kA, 0);
        s.closer_continued = true;
    }
}

const PsxBiosImage kImage = {0, 0, 0, 0, 0, 0, 0, 0, "", "scripted threads", 0};
const PsxBiosBackend kBackend = {&kImage, scripted_dispatch, nullptr, nullptr, 0, nullptr, 0, nullptr};

class FiberThreads : public CpuFixture {
protected:
    void SetUp() override {
        CpuFixture::SetUp();
        ASSERT_EQ(psx_bios_activate(&kBackend), 1);
        ASSERT_EQ(psx_hle_scheduler_enabled(), 0);
        psx_host_write_word(0x80000108, kPcb);
        psx_host_write_word(kPcb, kA);
        psx_host_write_word(0x80000110, kBase);
        psx_host_write_word(0x80000114, kBlocks * kTcbSize);
        open_thread(kA, 0);
        s = Script{};
        s.main_fiber = psx_fiber_current();
        cpu.gpr[31] = kCallerRa;
        cpu.gpr[16] = 0x5A5A;
    }
    void open_thread(uint32_t tcb, uint32_t resume) {
        psx_host_write_word(tcb, kTcbStatusLive);
        psx_host_write_word(tcb + 0x88, resume);
    }
    // ChangeThread from the current thread (A) as the kernel's system call makes it.
    int change_to(uint32_t target) {
        cpu.pc = 0x80010100;
        return psx_sched_change_thread(&cpu, target, 0);
    }
};

TEST_F(FiberThreads, AThreadThatReturnsHandsBackToItsSwitcher) {
    open_thread(kB, kReturns);
    EXPECT_EQ(change_to(kB), 0);
    EXPECT_EQ(s.ran, std::vector<uint32_t>{kReturns});
    EXPECT_TRUE(s.on_own_fiber);
    // The caller continues after its SYSCALL with its own registers back.
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 2u);
    EXPECT_EQ(psx_sched_current_tcb(&cpu), kA);
    EXPECT_EQ(cpu.gpr[31], kCallerRa);
    EXPECT_EQ(cpu.gpr[16], 0x5A5Au);
    EXPECT_EQ(cpu.read_word(kA + 0x88), kCallerRa);
    EXPECT_EQ(psx_fiber_current(), s.main_fiber);

    // Its fiber is finished: the next switch starts a fresh one at the TCB's resume PC.
    EXPECT_EQ(change_to(kB), 0);
    EXPECT_EQ(s.ran, (std::vector<uint32_t>{kReturns, kReturns}));
}

TEST_F(FiberThreads, AThreadThatClosedItselfGetsAFreshFiber) {
    open_thread(kB, kClosesItself);
    EXPECT_EQ(change_to(kB), 0);
    EXPECT_EQ(psx_sched_current_tcb(&cpu), kA);
    EXPECT_EQ(cpu.read_word(kB + 0x88), kClosesItself + 0x40);  // saved as it left

    open_thread(kB, kReturns);  // the slot is opened again for other code
    EXPECT_EQ(change_to(kB), 0);
    EXPECT_EQ(s.ran, (std::vector<uint32_t>{kClosesItself, kReturns}));
    EXPECT_FALSE(s.closer_continued);
}

TEST_F(FiberThreads, TargetsThatCannotRunTakeTheKernelReturn) {
    struct Case {
        const char* what;
        uint32_t target;
        uint32_t status;
    } cases[] = {
        {"closed target", kB, kTcbStatusFree},
        {"not a TCB", kB + 4, kTcbStatusLive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_host_write_word(c.target, c.status);
        EXPECT_EQ(change_to(c.target), 1);
        EXPECT_EQ(cpu.pc, kCallerRa);  // back into the caller at ra
        EXPECT_TRUE(s.ran.empty());
    }
    EXPECT_EQ(change_to(kA), 0);  // to itself: continue after the SYSCALL
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 1u);
}

TEST_F(FiberThreads, StacksAreAtLeast256KiB) {
    EXPECT_EQ(psx_lle_fiber_stack_kb(), 256u);  // this binary asks for 100
}

using FiberThreadsDeathTest = FiberThreads;

TEST_F(FiberThreadsDeathTest, MoreThan32DistinctThreadsFillTheTable) {
    testsupport::TempDir dir;
    EXPECT_DEATH(
        {
            if (chdir(dir.path().c_str()) != 0) return;
            for (uint32_t i = 1; i < kBlocks; ++i) {
                open_thread(kBase + i * kTcbSize, kReturns);
                change_to(kBase + i * kTcbSize);
            }
        },
        "BIOS thread fiber table full");
    EXPECT_EQ(testsupport::read_text(dir / "psx_crash.txt"), "BIOS thread fiber table full\n");
}

}  // namespace
