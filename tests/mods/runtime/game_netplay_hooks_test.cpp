// Game netplay hooks: one record per physical address and callback, registration order among hooks
// of one address, entries before filters, and a suppressed call that only moves the PC. The session is
// faked through the netplay hook record; the offline probe is read by children of their own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/function_hooks.h"
#include "mods/runtime/game_netplay_hooks.h"
#include "mods/runtime/hook_tables.h"
#include "netplay/netplay_session.h"
#include "netplay/netplay_session_hooks.h"
#include "psx/cpu_state.h"

namespace KestrivelV4 {
namespace {

std::vector<std::string> s_calls;
void entry_e(CPUState* cpu, uint32_t) {
    s_calls.push_back("e");
    cpu->gpr[2] = 55;
}
int filter_pass(CPUState*, uint32_t) {
    s_calls.push_back("pass");
    return 0;
}
int filter_stop(CPUState*, uint32_t) {
    s_calls.push_back("stop");
    return 1;
}
int filter_late(CPUState*, uint32_t) {
    s_calls.push_back("late");
    return 1;
}

int session_on() { return 1; }

struct Session {
    Session() {
        g_netplay_session_hooks.active = session_on;
        g_netplay_match_live = 1;
    }
    ~Session() { netplay_session_hooks_reset(); }
};

CPUState cpu_at(uint32_t ra) {
    CPUState cpu{};
    for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x1000u + uint32_t(i);
    cpu.gpr[0] = 0;
    cpu.gpr[31] = ra;
    cpu.hi = 0x11;
    cpu.lo = 0x22;
    return cpu;
}

// A child registers a filter and dispatches with no session; exit 1 when the filter ran.
bool offline_filter_runs(const char* probe) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (probe)
            setenv("PSX_GAME_FILTER_OFFLINE_PROBE", probe, 1);
        else
            unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        psx_game_register_netplay_function_filter(0x80077000u, filter_stop);
        CPUState cpu = cpu_at(0x80010000u);
        _exit(game_netplay_function_entry(&cpu, 0x80077000u) == 1 ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(GameNetplayHooks, OfflineOnlyWithTheProbeExactlyOne) {
    EXPECT_TRUE(offline_filter_runs("1"));
    for (const char* off : {"10", "0", "", " 1"}) EXPECT_FALSE(offline_filter_runs(off)) << off;
    EXPECT_FALSE(offline_filter_runs(nullptr));
}

// The table lives for the process: the checks run in a child, so the other hook tests of this
// executable see no game hook.
void registration_and_dispatch() {
    const Session session;
    const int before = game_netplay_hook_count();
    EXPECT_EQ(psx_game_register_netplay_function_entry(0, entry_e), 0);
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x80010000u, nullptr), 0);
    EXPECT_EQ(psx_game_register_netplay_function_filter(0x80010000u, nullptr), 0);
    EXPECT_EQ(game_netplay_hook_count(), before);

    // The same callback at a cached and a physical address is one record.
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x80010000u, entry_e), 1);
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x00010000u, entry_e), 1);
    EXPECT_EQ(game_netplay_hook_count(), before + 1);
    EXPECT_GE(g_psx_mod_function_entry_hooks, game_netplay_hook_count());
    // 0x80000000 is not address 0: it watches physical 0.
    EXPECT_EQ(psx_game_register_netplay_function_filter(0x80000000u, filter_pass), 1);
    EXPECT_TRUE(game_netplay_watches(0xA0000000u));

    // Entry first, then the filters in registration order up to the first that stops the call.
    EXPECT_EQ(psx_game_register_netplay_function_filter(0x80010000u, filter_pass), 1);
    EXPECT_EQ(psx_game_register_netplay_function_filter(0x80010000u, filter_stop), 1);
    EXPECT_EQ(psx_game_register_netplay_function_filter(0x80010000u, filter_late), 1);
    // Registered at a lower address afterwards: sorting keeps the order of the ones above.
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x80008000u, entry_e), 1);
    s_calls.clear();
    CPUState cpu = cpu_at(0x80020000u);
    CPUState expected = cpu;
    expected.gpr[2] = 55;  // the entry callback's own change
    EXPECT_EQ(game_netplay_function_entry(&cpu, 0x80010000u), 1);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"e", "pass", "stop"}));
    EXPECT_EQ(cpu.pc, 0x80020000u);
    expected.pc = 0x80020000u;
    EXPECT_EQ(std::memcmp(&cpu, &expected, sizeof cpu), 0) << "a suppressed call changed more than the PC";

    // Through the mod runtime's dispatch as the interpreter calls it.
    install_hook_dispatch();
    s_calls.clear();
    CPUState via = cpu_at(0x80030000u);
    EXPECT_EQ(psx_mod_function_entry_has_hook(0x00010000u), 1);
    EXPECT_EQ(psx_mod_function_entry(&via, 0x80010000u), 1);
    EXPECT_EQ(via.pc, 0x80030000u);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"e", "pass", "stop"}));

    // Unwatched addresses run nothing.
    s_calls.clear();
    CPUState other = cpu_at(0x80040000u);
    EXPECT_EQ(game_netplay_function_entry(&other, 0x80012000u), 0);
    EXPECT_TRUE(s_calls.empty());
    EXPECT_EQ(other.pc, 0u);
}

TEST(GameNetplayHooks, RegistrationAndDispatch) {
    EXPECT_EXIT(
        {
            registration_and_dispatch();
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace KestrivelV4
