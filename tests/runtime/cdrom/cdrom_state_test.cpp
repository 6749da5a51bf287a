// The CD-ROM state section: layout size, round trips on another clock, older layouts, refusals.
#include <gtest/gtest.h>

#include <vector>

#include "psx/cycle_clock.h"
#include "tests/runtime/cdrom/cdrom_harness.h"

namespace {

using namespace cdrom_harness;

constexpr uint32_t kFull = 23770;
constexpr uint32_t kCdf2 = 4935;       // offset of the first extension block
constexpr uint32_t kCdf5 = 23749 + 4;  // the volume bytes
constexpr uint32_t kSlot0Size = kCdf2 + 20 + 2344;

class CdromState : public Cdrom {
protected:
    static Bytes save() {
        Bytes b(cdrom_snapshot_bytes());
        EXPECT_EQ(cdrom_snapshot_write(b.data()), 1);
        return b;
    }
    static void put32(Bytes& b, size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (8 * i));
    }
    static size_t raises() { return cd_fake().raises.size(); }
};

TEST_F(CdromState, RoundTripOnAnotherClockGivesTheSameBytesAndRebasedDeadlines) {
    EXPECT_EQ(cdrom_snapshot_bytes(), kFull);
    EXPECT_EQ(cdrom_snapshot_write(nullptr), 1);
    read_first_sector(200);
    response();
    ack();
    advance(1000);
    run(0x0E, {0x80});
    command(0x01);  // its response waits 5,000 cycles for presentation
    const uint64_t issued = psx_cycle_count;
    advance(2000);
    cd_fake().raises.clear();
    psx_cycle_count = issued + 2000;
    const Bytes first = save();

    psx_cycle_count = 90000000;
    const size_t base = raises();
    ASSERT_EQ(cdrom_snapshot_read(first.data(), kFull), 1);
    EXPECT_EQ(save(), first);
    advance(2999);
    EXPECT_EQ(raises(), base);
    advance(1);
    EXPECT_EQ(raises(), base + 1) << "presented 3,000 cycles after the load";
}

TEST_F(CdromState, OlderLayoutsAreFilledWithDefaults) {
    read_first_sector(200);
    reg(2, 2, 0x40);
    reg(3, 3, 0x20);  // a non-default volume
    const Bytes full = save();
    for (uint32_t size : {4935u, 23739u, 23744u, 23749u, 23761u}) {
        SCOPED_TRACE(size);
        cdrom_init(discs().raw.c_str());
        ASSERT_EQ(cdrom_snapshot_validate(full.data(), size), 1);
        ASSERT_EQ(cdrom_snapshot_read(full.data(), size), 1);
        const Bytes again = save();
        EXPECT_EQ(Bytes(again.begin(), again.begin() + 4935), Bytes(full.begin(), full.begin() + 4935));
        if (size < 23761) {
            EXPECT_EQ(Bytes(again.begin() + kCdf5, again.begin() + kCdf5 + 8),
                      (Bytes{0x80, 0, 0, 0x80, 0x80, 0, 0, 0x80}));
        }
        if (size < 23749) {
            EXPECT_EQ(again[23744 + 4], 0) << "read_has_sector";
        }
        if (size == 4935) {
            // The ring holds only the data FIFO's sector, in slot 0.
            EXPECT_EQ(Bytes(again.begin() + kCdf2 + 20, again.begin() + kCdf2 + 20 + 2340),
                      Bytes(full.begin() + 65, full.begin() + 65 + 2340));
        }
        if (size < kFull) {
            EXPECT_EQ(again[kFull - 1], 0) << "a read runs: the drive holds no position";
        }
    }
}

TEST_F(CdromState, RefusedSectionsChangeNothing) {
    read_first_sector(200);
    const Bytes good = save();
    struct Row {
        const char* what;
        size_t off;
        uint32_t value;
        uint32_t size;
    } rows[] = {
        {"slot size 2,341", kSlot0Size, 2341, kFull},
        {"slot pos beyond size", kSlot0Size - 4, 3000, kFull},
        {"ring index 8", kCdf2 + 4, 8, kFull},
        {"presentation 2,002", kCdf2 + 16, 2002, kFull},
        {"parameter count 17", 37, 17, kFull},
        {"response read beyond count", 57, 17, kFull},
        {"instant rate 0", 4891, 0, kFull},
        {"negative divisor", 4883, 0xFFFFFFFF, kFull},
        {"unknown size", 0, 0, kFull - 1},
        {"CDF3 tag", 23739, 0x33464443 ^ 1, kFull},
    };
    for (const Row& r : rows) {
        Bytes bad = good;
        if (r.size == kFull) put32(bad, r.off, r.value);
        cdrom_init(discs().cooked.c_str());
        const Bytes before = save();
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), r.size), 0) << r.what;
        EXPECT_EQ(save(), before) << r.what;
    }
}

TEST_F(CdromState, LidOpenStatusReopensTheLid) {
    debug_force_cd_reinsert();
    const Bytes open = save();
    cdrom_init(discs().raw.c_str());
    ASSERT_EQ(cdrom_snapshot_read(open.data(), kFull), 1);
    EXPECT_EQ(cdrom_lid_open(), 1);
    EXPECT_EQ(response(), (Bytes{0x11, 0x08})) << "the saved lid response";
    ack();
    advance(67737600 - 1);
    EXPECT_EQ(cdrom_lid_open(), 1);
    advance(1);
    EXPECT_EQ(cdrom_lid_open(), 0);
    EXPECT_EQ(run(0x01), (Bytes{0x12}));
    EXPECT_EQ(run(0x01), (Bytes{0x02}));
}

TEST_F(CdromState, PassedSecondResponseIsDueAtOnce) {
    command(0x1A);  // GetID: second response 33,868 cycles later
    response();
    ack();
    advance(40000);
    ASSERT_EQ(flag(), 2);
    Bytes s = save();
    // The same state with the second response still scheduled and its time passed.
    s[4] = 0;           // irq_flag
    put32(s, 4896, 1);  // pending.active
    put32(s, 4900, 0);
    s[4895] = 0x1A;
    cdrom_init(discs().raw.c_str());
    ASSERT_EQ(cdrom_snapshot_read(s.data(), kFull), 1);
    advance(0);
    EXPECT_EQ(flag(), 2);
}

}  // namespace
