// Netplay state digests on a running state_soak machine: the same state digests the same, each
// part answers to its own registers only, and a null CPU gives zeros.
#include "netplay/digests/netplay_digests.h"

#include <gtest/gtest.h>

#include <cstring>

#include "psx/checksum.h"
#include "tests/runtime/state/soak_machine.h"

namespace {

// Results are copied out of the soak callback so the assertions can run after soak::run returns.
// Without taken, a run that ended early would leave zeros, and the equality checks would pass on
// nothing.
struct Seen {
    bool taken = false;
    NetplayCoreDigestParts base{}, again{}, gte{}, cop0_8{}, status{};
    uint32_t av = 0, av_again = 0, ext = 0, ext_again = 0, master = 0, cdrom = 0, sio = 0;
    NetplaySioDigestParts sio_parts{};
    NetplayCoreDigestParts null_parts{};
};

TEST(NetplayDigests, PartsAnswerToTheirOwnState) {
    Seen s;
    soak::Run run;
    soak::run(run, [&s](CPUState* cpu, uint32_t) {
        // Polls 1 to 2999 return early and poll 3000 captures, so the machine has run for a while
        // first. After the capture, taken ends the counting.
        static int polls = 0;
        if (s.taken || ++polls < 3000) return;
        s.taken = true;
        netplay_core_digest_parts(cpu, &s.base);
        netplay_core_digest_parts(cpu, &s.again);
        // One bit is flipped on a copy, which leaves the running machine alone. The copy is
        // renewed from *cpu before the next flip, so a difference has a single cause.
        CPUState copy = *cpu;
        copy.gte.TR[0] ^= 1;
        netplay_core_digest_parts(&copy, &s.gte);
        copy = *cpu;
        copy.cop0[8] ^= 0x100;
        netplay_core_digest_parts(&copy, &s.cop0_8);
        copy = *cpu;
        copy.cop0[12] ^= 0x100;
        netplay_core_digest_parts(&copy, &s.status);
        s.av = netplay_av_digest();
        s.av_again = netplay_av_digest();
        s.ext = netplay_baseline_ext_digest();
        s.ext_again = netplay_baseline_ext_digest();
        s.master = netplay_master_digest(cpu);
        s.cdrom = netplay_cdrom_digest();
        s.sio = netplay_sio_digest();
        netplay_sio_digest_parts(&s.sio_parts);
        // A non-zero start value shows that the null call writes zeros instead of leaving the
        // struct untouched.
        s.null_parts.cpu = 7;
        netplay_core_digest_parts(nullptr, &s.null_parts);
    });
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_TRUE(s.taken);
    EXPECT_EQ(std::memcmp(&s.base, &s.again, sizeof s.base), 0);
    EXPECT_NE(s.base.ram, 0u);
    // The flipped GTE bit must show in the cpu part and in the core built from it, while clk and
    // ram stay the same.
    EXPECT_NE(s.gte.cpu, s.base.cpu);
    EXPECT_NE(s.gte.core, s.base.core);
    EXPECT_EQ(s.gte.clk, s.base.clk);
    EXPECT_EQ(s.gte.ram, s.base.ram);
    EXPECT_EQ(std::memcmp(&s.cop0_8, &s.base, sizeof s.base), 0) << "COP0 register 8 is not part of the digest";
    EXPECT_NE(s.status.cpu, s.base.cpu);
    EXPECT_EQ(s.base.mod, 0u);
    // The core is the CRC-32 of the five parts (no title digest here).
    uint32_t words[5] = {s.base.cpu, s.base.clk, s.base.tim, s.base.ram, s.base.dirty};
    EXPECT_EQ(s.base.core, crc32_compute(words, sizeof words));
    // The master digest is the CRC-32 of the core followed by the CD-ROM digest. Swapping the two
    // words would change it.
    uint32_t master[2] = {s.base.core, s.cdrom};
    EXPECT_EQ(s.master, crc32_compute(master, sizeof master));
    EXPECT_EQ(s.av, s.av_again);
    EXPECT_EQ(s.ext, s.ext_again);
    EXPECT_NE(s.sio, 0u);
    EXPECT_NE(s.sio_parts.part[0], 0u);
    const NetplayCoreDigestParts zero{};
    EXPECT_EQ(std::memcmp(&s.null_parts, &zero, sizeof zero), 0);
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
}

}  // namespace
