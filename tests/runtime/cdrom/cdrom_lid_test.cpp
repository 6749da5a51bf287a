// The lid, the disc roster and disc swaps, input-route events and save-state disc staging.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psx/cycle_clock.h"
#include "tests/runtime/cdrom/cdrom_harness.h"

namespace {

using namespace cdrom_harness;

// Two seconds at 33,868,800 CPU cycles a second; kSpinUp below is one and a half.
constexpr uint64_t kLidCycles = 67737600;
constexpr uint64_t kSpinUp = 50803200;  // the console's motor, once the lid closed

class CdromLid : public Cdrom {
protected:
    void SetUp() override {
        Cdrom::SetUp();
        two = {discs().raw.string(), discs().cooked.string()};
        set_roster(two);
    }
    // Roster positions count from 1, so the default selects the first path. The pointers in p
    // borrow from `paths` and are good for this call.
    static void set_roster(const std::vector<std::string>& paths, int selected = 1) {
        std::vector<const char*> p;
        for (const std::string& s : paths) p.push_back(s.c_str());
        cdrom_disc_roster_set(p.data(), int(p.size()), selected);
    }
    std::vector<std::string> two;
};

TEST_F(CdromLid, DiscSelectPresentsTheLidInterruptAndClosesTwoSecondsLater) {
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy);
        cdrom_init(discs().raw.c_str());
        // With a response still unacknowledged, the lid interrupt has to wait, and the lid may not
        // close until that interrupt has been shown, however much time passes.
        if (busy) {
            command(0x01);
            response();  // the response stays unacknowledged
        }
        const uint64_t t0 = psx_cycle_count;
        ASSERT_EQ(cdrom_disc_select(2), 1);
        EXPECT_EQ(cdrom_disc_selected(), 2);
        EXPECT_EQ(cdrom_lid_open(), 1);
        if (busy) {
            advance(kLidCycles + 10);
            EXPECT_EQ(cdrom_lid_open(), 1) << "never closes before the lid interrupt was presented";
            ack();
        }
        advance(5000);
        EXPECT_EQ(flag(), 5);
        EXPECT_EQ(response(), (Bytes{0x01, 0x08})) << "the console's opening: an error with the motor on";
        ack();
        if (!busy) {
            // Stops one cycle short and then takes one more, which fixes the closing at exactly
            // kLidCycles after the select, not after the interrupt.
            advance_to(t0 + kLidCycles - 1);
            EXPECT_EQ(cdrom_lid_open(), 1);
            advance(1);
        } else {
            // Here the two seconds ran out long ago, so the lid closes on the first step after the
            // error is acknowledged.
            advance(1);
        }
        EXPECT_EQ(cdrom_lid_open(), 0);
        EXPECT_EQ(run(0x01), (Bytes{0x00})) << "closed, the motor not yet on again";
        advance(kSpinUp);
        EXPECT_EQ(run(0x01), (Bytes{0x02}));
        EXPECT_EQ(cdrom_mounted_sector_count(), int(discs().cooked_bytes.size() / 2048));
    }
}

// A raised response the guest leaves unacknowledged (a lid interrupt with the CD-ROM line
// unhandled) needs no service: the scheduler must not be held on 1-cycle slices until the ack.
TEST_F(CdromLid, RaisedUnacknowledgedResponseAsksForNoService) {
    cdrom_init(discs().raw.c_str());
    ASSERT_EQ(cdrom_disc_select(2), 1);
    advance(5000);
    ASSERT_EQ(flag(), 5);
    EXPECT_NE(cdrom_cycles_to_irq(255), 0u);
    advance(kLidCycles + 10);
    EXPECT_NE(cdrom_cycles_to_irq(255), 0u) << "the lid closed; the error response is still up";
    ack();
    EXPECT_EQ(run(0x01), (Bytes{0x00}));
}

TEST_F(CdromLid, CommandsAnswerErrorsWhileTheLidIsOpen) {
    debug_force_cd_reinsert();
    advance(5000);
    // The lid interrupt is read and acknowledged first; otherwise the commands below would find
    // its response still up.
    response();
    ack();
    EXPECT_EQ(cdrom_has_disc(), 0);
    EXPECT_EQ(run(0x06).at(0) & 0x11, 0x11);
    EXPECT_EQ(run(0x01), (Bytes{0x12})) << "the motor turns until the first GetStat";
    EXPECT_EQ(run(0x01), (Bytes{0x10}));
}

// The scope is the selected disc's token when there is one and it is not 0, otherwise the disc's
// number, and 0 for a roster of one. With tokens 5 and 7, disc 2 gives 7; with 5 and 0, or 5
// alone, it gives 2.
TEST_F(CdromLid, ScopeTokens) {
    struct Case {
        int discs;
        std::vector<uint32_t> tokens;
        int index;
        int32_t scope;
    } cases[] = {
        {1, {}, 1, 0}, {2, {}, 2, 2}, {2, {5, 0}, 2, 2}, {2, {5, 7}, 2, 7}, {2, {5}, 2, 2}, {2, {5, 7}, 1, 5},
    };
    for (const Case& c : cases) {
        set_roster(std::vector<std::string>(two.begin(), two.begin() + c.discs));
        cdrom_disc_scope_tokens_set(c.tokens.data(), int(c.tokens.size()));
        // Drops scopes set by the fixture or an earlier case, so that the size check counts this
        // select alone.
        cd_fake().scopes.clear();
        ASSERT_EQ(cdrom_disc_select(c.index), 1);
        ASSERT_EQ(cd_fake().scopes.size(), 1u);
        EXPECT_EQ(cd_fake().scopes[0], c.scope) << c.discs << " discs, " << c.tokens.size() << " tokens";
    }
}

TEST_F(CdromLid, RosterKeepsEightAndSkipsOverlongPaths) {
    std::vector<std::string> nine;
    for (int i = 0; i < 9; ++i) nine.push_back("disc" + std::to_string(i) + ".cue");
    set_roster(nine, 9);
    EXPECT_EQ(cdrom_disc_roster_count(), 8);
    EXPECT_EQ(cdrom_disc_selected(), 0) << "selection beyond the roster";
    // Lookups count from 1, so position 8 is the eighth name, disc7.
    EXPECT_STREQ(cdrom_disc_roster_path(8), "disc7.cue");
    EXPECT_EQ(cdrom_disc_roster_path(9), nullptr);

    // Skipping the long path closes the gap: c.cue moves from third to second, and the selection 2
    // refers to the shortened list.
    set_roster({"a.cue", std::string(1100, 'x'), "c.cue"}, 2);
    EXPECT_EQ(cdrom_disc_roster_count(), 2);
    EXPECT_STREQ(cdrom_disc_roster_path(2), "c.cue");
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_EQ(cdrom_disc_select(0), 0);
    EXPECT_EQ(cdrom_disc_select(3), 0);
}

// An image that does not open changes nothing: the disc that played stays in, the lid shut.
TEST_F(CdromLid, FailedDiscSelectKeepsTheDiscThatPlays) {
    cdrom_init(discs().raw.c_str());
    set_roster({discs().raw.string(), (discs().dir / "missing.cue").string()});
    const int sectors = cdrom_mounted_sector_count();
    ASSERT_GT(sectors, 0);
    EXPECT_EQ(cdrom_disc_select(2), 0);
    EXPECT_EQ(cdrom_disc_selected(), 1);
    EXPECT_EQ(cdrom_mounted_sector_count(), sectors);
    EXPECT_EQ(cdrom_lid_open(), 0);
    // The same wait brings the lid interrupt in the tests where a select succeeds, so no flag here
    // means that none was raised.
    advance(5000);
    EXPECT_EQ(flag(), 0) << "no lid interrupt";
    EXPECT_EQ(run(0x01).at(0) & 0x10, 0) << "the shell stays closed";
}

// The rows form one sequence, each starting from the lid and disc the row before left behind, so
// their order matters. Type 2 opens the lid, 4 selects a disc while it is open, and 3 closes it.
TEST_F(CdromLid, RouteEvents) {
    struct Step {
        int type;
        const char* disc;
        int netplay;
        int result;
        const char* message;
        int lid_open;
    } steps[] = {
        {3, nullptr, 0, 0, "tray close failed", 0},  // already closed
        {4, "x", 0, 0, "disc select failed", 0},     // lid closed
        {7, nullptr, 0, 0, "unsupported route event", 0},
        {4, nullptr, 0, 0, "unsupported route event", 0},
        {2, nullptr, 1, 0, "tray open failed", 0},  // netplay
        {2, nullptr, 0, 1, "", 1},
        {2, nullptr, 0, 0, "tray open failed", 1},
        {4, "missing.cue", 0, 0, "disc select failed", 1},
        {4, "COOKED", 0, 1, "", 1},
        {3, nullptr, 0, 1, "", 0},
    };
    const std::string cooked = discs().cooked.string();
    for (const Step& s : steps) {
        cd_fake().netplay = s.netplay;
        char msg[64] = "";
        // The table holds a marker for the cooked image, whose path is known only at run time.
        const char* disc = s.disc && std::string(s.disc) == "COOKED" ? cooked.c_str() : s.disc;
        EXPECT_EQ(cdrom_route_apply_event(s.type, disc, msg, sizeof msg), s.result) << s.type;
        EXPECT_STREQ(msg, s.message) << s.type;
        CdRouteObservation o{};
        cdrom_route_observe(&o);
        EXPECT_EQ(o.lid_open, s.lid_open) << s.type;
        advance(kLidCycles);  // a route-opened lid waits for the close event
        // A pending lid interrupt is taken here, since the close event in the last row could
        // otherwise meet a lid whose interrupt is still up.
        if (flag()) {
            response();
            ack();
        }
    }
    CdRouteObservation o{};
    cdrom_route_observe(&o);
    EXPECT_EQ(o.media_ready, 1);
    EXPECT_EQ(o.sector_count, int(discs().cooked_bytes.size() / 2048));
    cd_fake().netplay = 0;
}

TEST_F(CdromLid, StagingEndsByCommitOrRemount) {
    IsoHandle before = cdrom_route_media_handle();
    ASSERT_EQ(cdrom_restore_mount_begin(discs().cooked.c_str()), 1);
    EXPECT_EQ(cdrom_restore_mount_begin(discs().cooked.c_str()), 0) << "one staging at a time";
    EXPECT_NE(cdrom_route_media_handle(), before);
    // Ending with 0 goes back to the image mounted before the staging, ending with 1 keeps the
    // staged one. Either way the staging is over, and a further end changes nothing.
    cdrom_restore_mount_end(0);
    EXPECT_EQ(cdrom_route_media_handle(), before) << "the earlier image is mounted again";

    ASSERT_EQ(cdrom_restore_mount_begin(discs().cooked.c_str()), 1);
    IsoHandle staged = cdrom_route_media_handle();
    cdrom_restore_mount_end(1);
    EXPECT_EQ(cdrom_route_media_handle(), staged);
    cdrom_restore_mount_end(0);
    EXPECT_EQ(cdrom_route_media_handle(), staged) << "no staging open";
    EXPECT_EQ(cdrom_restore_mount_begin(""), 0);
}

TEST_F(CdromLid, ReplaceDiscRunsALidCycleAndKeepsTheRoster) {
    EXPECT_EQ(cdrom_replace_disc((discs().dir / "missing.iso").c_str()), 0);
    EXPECT_EQ(cdrom_lid_open(), 0) << "nothing changes when the image does not open";
    cd_fake().netplay = 1;
    EXPECT_EQ(cdrom_replace_disc(discs().cooked.c_str()), 0);
    cd_fake().netplay = 0;
    ASSERT_EQ(cdrom_replace_disc(discs().cooked.c_str()), 1);
    EXPECT_EQ(cdrom_lid_open(), 1);
    // The selection still names slot 1, although the image now mounted is the cooked one, which
    // the roster holds in slot 2.
    EXPECT_EQ(cdrom_disc_selected(), 1);
    EXPECT_EQ(cdrom_mounted_sector_count(), int(discs().cooked_bytes.size() / 2048));
}

// A drive left idle across device steps asks for no service; each way in (a command, a disc swap,
// a state load taken with a command pending) must bring its interrupt all the same.
TEST_F(CdromLid, IdleDriveServesEachWayIn) {
    Bytes pending;
    // Puts a response in the snapshot that nobody has acknowledged; loading it later has to bring
    // INT3 back on a drive that was idle.
    command(0x01);
    pending.resize(cdrom_snapshot_bytes());
    ASSERT_EQ(cdrom_snapshot_write(pending.data()), 1);
    struct Case {
        const char* name;
        void (*way_in)(const Bytes& pending);
        uint8_t flag;
    };
    const Case cases[] = {
        {"command", [](const Bytes&) { command(0x01); }, 3},
        {"disc swap", [](const Bytes&) { ASSERT_EQ(cdrom_disc_select(2), 1); }, 5},
        {"state load", [](const Bytes& b) { ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_init(discs().raw.c_str());
        set_roster(two);
        // Idle steps let the drive settle until it reports 0xFFFFFFFF, meaning no interrupt is
        // due. Without that state the cases would not show that the way in wakes it.
        for (int i = 0; i < 3; ++i) advance(100000);
        ASSERT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu);
        c.way_in(pending);
        // A swap's lid interrupt waits for the next device step, which names no cycle for it.
        const uint32_t due = cdrom_cycles_to_irq(0xFF);
        // When no cycle is named, 5,000 cycles give the lid interrupt its device step; otherwise
        // the clock moves exactly to the reported cycle.
        advance(due == 0xFFFFFFFFu ? 5000 : due);
        EXPECT_EQ(flag(), c.flag);
    }
}

}  // namespace
