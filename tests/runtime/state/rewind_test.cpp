// Rewind: settings resolution (each variation in a child process), the history on the state_soak
// workload with captures and loads served at the poll point, the undo on a refused load, the
// residency cap, and navigation and slide timing on a fake clock.
#include "psx/rewind.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "netplay/digests/netplay_digests.h"
#include "netplay/snap_ring.h"
#include "psx/memory.h"
#include "psx/savestate_frontend.h"
#include "runtime/state/rewind_internal.h"
#include "switch_env.h"
#include "tests/runtime/state/container_edit.h"
#include "tests/runtime/state/soak_machine.h"

namespace {

constexpr uint32_t kBios = 0x1234ABCDu, kEntry = 0x80010000u;

struct SettingsCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    int pref_on;  // -1 no settings call
    unsigned pref_depth, pref_interval;
    const char* want;  // "enabled interval fmv depth"
};

void report_settings(const SettingsCase& c) {
    for (auto& [k, v] : c.env) setenv(k, v, 1);
    psx_switches_load();
    if (c.pref_on >= 0) psx_rewind_set_enabled(c.pref_on);
    if (c.pref_depth) psx_rewind_set_depth(c.pref_depth);
    if (c.pref_interval) psx_rewind_set_interval(c.pref_interval);
    psx_rewind_configure(int(kBios), int(kEntry));
    unsigned i = 0, f = 0, d = 0;
    psx_rewind_settings(&i, &f, &d);
    std::fprintf(stderr, "settings %d %u %u %u\n", psx_rewind_enabled(), i, f, d);
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(RewindSettings, EnvironmentAndSettingsResolveAndSnap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SettingsCase cases[] = {
        {"nothing set", {}, -1, 0, 0, "0 15 4 50"},
        {"env on", {{"PSX_REWIND", "1"}}, -1, 0, 0, "1 15 4 50"},
        {"env off beats settings", {{"PSX_REWIND", "0"}}, 1, 0, 0, "0 15 4 50"},
        {"empty env defers", {{"PSX_REWIND", ""}}, 1, 0, 0, "1 15 4 50"},
        {"depth 75", {}, 1, 75, 0, "1 15 4 50"},
        {"depth 76", {}, 1, 76, 0, "1 15 4 100"},
        {"depth 175", {}, 1, 175, 0, "1 15 4 150"},
        {"depth 1000", {}, 1, 1000, 0, "1 15 4 200"},
        {"interval 2", {}, 1, 0, 2, "1 1 4 50"},
        {"interval 3", {}, 1, 0, 3, "1 4 4 50"},
        {"interval 6", {}, 1, 0, 6, "1 4 4 50"},
        {"interval 10", {}, 1, 0, 10, "1 8 4 50"},
        {"interval 14", {}, 1, 0, 14, "1 15 4 50"},
        {"interval 30", {}, 1, 0, 30, "1 15 4 50"},
        {"env interval -5", {{"PSX_REWIND", "1"}, {"PSX_REWIND_INTERVAL", "-5"}}, -1, 0, 0, "1 15 4 50"},
        {"env interval 0", {{"PSX_REWIND", "1"}, {"PSX_REWIND_INTERVAL", "0"}}, -1, 0, 0, "1 1 4 50"},
        {"env depth 2", {{"PSX_REWIND", "1"}, {"PSX_REWIND_DEPTH", "2"}}, -1, 0, 0, "1 15 4 50"},
        {"env depth -1", {{"PSX_REWIND", "1"}, {"PSX_REWIND_DEPTH", "-1"}}, -1, 0, 0, "1 15 4 200"},
        {"env fmv 0", {{"PSX_REWIND", "1"}, {"PSX_REWIND_FMV_INTERVAL", "0"}}, -1, 0, 0, "1 15 1 50"},
        {"env fmv 99", {{"PSX_REWIND", "1"}, {"PSX_REWIND_FMV_INTERVAL", "99"}}, -1, 0, 0, "1 15 16 50"},
    };
    for (const SettingsCase& c : cases)
        EXPECT_EXIT(report_settings(c), testing::ExitedWithCode(0), std::string("settings ") + c.want + "\n$")
            << c.name;
    // Snapping applied by the setters alone (interval 0 is the lowest request).
    EXPECT_EXIT(report_settings({"interval 0", {}, 1, 0, 1, ""}), testing::ExitedWithCode(0), "settings 1 1 4 50");
}

TEST(RewindSettings, OnAnnouncesItsHistoryLength) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(report_settings({"env on", {{"PSX_REWIND", "1"}}, -1, 0, 0, ""}), testing::ExitedWithCode(0),
                "kestrivel: rewind on \\(interval=15 fmv=4 depth=50 ~12\\.5s\\) \xE2\x80\x94 F8 / View / L3\n");
}

std::vector<std::string> s_osd;
void record_osd(const char* text, int ms) { s_osd.push_back(std::string(text) + "/" + std::to_string(ms)); }

std::vector<uint8_t> ram_copy() {
    const uint8_t* ram = memory_get_ram_ptr();
    return std::vector<uint8_t>(ram, ram + 2 * 1024 * 1024);
}

// A ring blob with one byte of its CPU section replaced, same length (raw sections are stored plain).
bool poke_cpu_byte(uint32_t tick, size_t offset, uint8_t value) {
    uint64_t size = 0;
    uint8_t* blob = const_cast<uint8_t*>(ziz_snap_ring_peek(rewind_ring(), tick, &size));
    container::Container c;
    if (!blob || !container::parse(blob, size_t(size), c)) return false;
    for (auto& s : c.sections) {
        if (s.id != 1) continue;
        std::vector<uint8_t> p = container::payload(s);
        if (offset >= p.size()) return false;
        p[offset] = value;
        container::set_payload(s, p);
    }
    const std::vector<uint8_t> out = container::build(c);
    if (out.size() != size) return false;
    std::memcpy(blob, out.data(), out.size());
    return true;
}

// A residency provider whose present blob is "UNDO"; loads are recorded.
std::string s_residency_loaded;
int undo_residency(uint8_t** out, uint32_t* size) {
    *size = 4;
    *out = static_cast<uint8_t*>(std::malloc(4));
    if (*out) std::memcpy(*out, "UNDO", 4);
    return *out != nullptr;
}
int record_residency(const uint8_t* blob, uint32_t size) {
    s_residency_loaded.assign(reinterpret_cast<const char*>(blob), size);
    return 1;
}

int big_residency(uint8_t** out, uint32_t* size) {
    *size = 33u * 1024u * 1024u;
    *out = static_cast<uint8_t*>(std::calloc(*size, 1));
    return *out != nullptr;
}

std::string hex(uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "%08X", v);
    return t;
}

// The panel with three snapshots and the newest selected; "ok" or what differs.
std::string check_panel_with_three() {
    std::string out;
    uint32_t* px = nullptr;
    int w = -1, h = -1;
    if (psx_rewind_toggle() != 1) return "not opened";
    psx_rewind_present_tick(100);
    if (psx_rewind_overlay_image(&px, &w, &h) != 0 || px || w != 0 || h != 0) out += "visible at slide 0; ";
    psx_rewind_present_tick(400);
    if (psx_rewind_overlay_image(&px, &w, &h) != 1 || !px || w != 640 || h != 176) return out + "not visible";
    auto at = [&](int x, int y) { return px[y * 640 + x]; };
    const uint32_t* newest = psx_rewind_thumb_at(2);
    const uint32_t* oldest = psx_rewind_thumb_at(0);
    const struct {
        const char* what;
        uint32_t got, want;
    } checks[] = {
        {"background", at(5, 40), 0xE0101218u},
        {"selected frame", at(257, 17), 0xFFFFD24Du},
        {"selected frame right", at(382, 112), 0xFFFFD24Du},
        {"selected first pixel", at(260, 20), newest[0]},
        {"selected last pixel", at(379, 109), newest[(109 - 20) * 96 / 90 * 128 + 119 * 128 / 120]},
        {"older frame", at(153, 27), 0xFF3A3A3Au},
        {"oldest frame", at(47, 27), 0xFF3A3A3Au},
        {"oldest first pixel", at(48, 28), oldest[0]},
        {"gap", at(252, 60), 0xE0101218u},
        {"REWIND R top row", at(12, 8), 0xFFFFD24Du},
        {"ring", at(225, 155), 0xFFFF6B6Bu},
        {"ring hole", at(225, 163), 0xE0101218u},
        {"pad", at(21, 156), 0xFFD7DCE6u},
    };
    for (const auto& c : checks)
        if (c.got != c.want) out += std::string(c.what) + " " + hex(c.got) + "; ";
    // "3 / 3   F<tick>" starts with the glyph of "3" at x 120: its top row is 1E.
    for (int b = 0; b < 8; ++b)
        if ((at(120 + b, 8) == 0xFFE8E8E8u) != bool(0x1E & (1 << b))) out += "3 glyph; ";
    psx_rewind_nav_held(0, 0, 0, 0, 500);
    psx_rewind_nav_held(0, 0, 0, 1, 501);
    if (psx_rewind_is_open()) out += "still open; ";
    // The slide-out keeps it visible; the selection and list were untouched.
    if (psx_rewind_overlay_image(&px, &w, &h) != 1) out += "hidden at once; ";
    psx_rewind_present_tick(502);
    psx_rewind_present_tick(900);
    return out.empty() ? "ok" : out;
}

// One frame note every kPollsPerFrame interrupt checks stands in for the VBlank.
constexpr int kPollsPerFrame = 4000;

TEST(RewindHistory, CapturesLoadsCutsTheTimelineAndUndoesRefusals) {
    testsupport::set_switch("PSX_REWIND", "1");
    psx_rewind_configure(int(kBios), int(kEntry));
    ASSERT_EQ(psx_rewind_enabled(), 1);
    s_osd.clear();
    g_savestate_frontend.show_message = record_osd;

    std::map<uint32_t, std::vector<uint8_t>> ram_at;  // tick -> RAM right after its capture
    std::map<uint32_t, uint32_t> digest_at;            // tick -> core digest right after its capture
    uint32_t digest_after_load = 0, digest_before_refused = 0, digest_after_refused = 1;
    std::vector<uint32_t> capture_frames;             // s_frame of each capture
    int calls = 0, phase = 0, loads = 0;
    uint32_t loaded_tick = 0;
    int count_before_load = 0;
    std::vector<uint8_t> before_refused;
    CPUState cpu_before_refused{};
    bool refused_untouched = false, refused_kept_history = false;
    int refused_osd = -1, after_load_count = -1, next_capture_gap = -1;
    std::string refused_residency;
    bool load_exact = false;
    int residency_count = -1;
    std::string panel_checked;

    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t hint) {
        ++calls;
        if (phase == 4) return;
        if (calls % kPollsPerFrame == 0) psx_rewind_note_frame();
        const int before = psx_rewind_snap_count();
        const uint32_t frame = psx_rewind_frame();
        psx_rewind_poll(cpu, hint);
        const bool captured = psx_rewind_snap_count() != before ||
                              (before > 0 && psx_rewind_tick_at(before - 1) == frame && !ram_at.count(frame));
        if (captured && phase == 0) ram_at[frame] = ram_copy(), digest_at[frame] = netplay_core_digest(cpu);
        if (captured && phase < 4) capture_frames.push_back(frame);
        if (phase == 0 && psx_rewind_snap_count() == 3 && panel_checked.empty()) {
            panel_checked = check_panel_with_three();
            return;
        }
        if (phase == 0 && psx_rewind_snap_count() == 5) {
            // Left held when the view opens does nothing until released; then a press steps once,
            // again at +280 ms and every 70 ms after that.
            ASSERT_EQ(psx_rewind_toggle(), 1);
            EXPECT_EQ(psx_rewind_selected(), 4);
            const struct {
                int left;
                unsigned now;
                int sel;
            } walk[] = {{1, 1000, 4}, {0, 1001, 4}, {1, 1002, 3}, {1, 1281, 3}, {1, 1282, 2},
                        {1, 1351, 2}, {1, 1352, 1}, {1, 1422, 0}, {1, 1500, 0}};
            for (const auto& w : walk) {
                psx_rewind_nav_held(w.left, 0, 0, 0, w.now);
                EXPECT_EQ(psx_rewind_selected(), w.sel) << "at " << w.now;
            }
            // Cancel while accept is held closes without a load.
            psx_rewind_nav_held(0, 0, 0, 0, 1600);
            psx_rewind_nav_held(0, 0, 1, 1, 1601);
            EXPECT_EQ(psx_rewind_is_open(), 0);
            psx_rewind_poll(cpu, hint);
            EXPECT_EQ(psx_rewind_snap_count(), 5);
            // Open, step from the newest (index 4) back to index 2 and accept.
            ASSERT_EQ(psx_rewind_toggle(), 1);
            psx_rewind_nav_held(0, 0, 0, 0, 1000);
            psx_rewind_nav_held(1, 0, 0, 0, 1001);
            psx_rewind_nav_held(0, 0, 0, 0, 1002);
            psx_rewind_nav_held(1, 0, 0, 0, 1003);
            psx_rewind_nav_held(0, 0, 0, 0, 1004);
            ASSERT_EQ(psx_rewind_selected(), 2);
            loaded_tick = psx_rewind_tick_at(2);
            count_before_load = psx_rewind_snap_count();
            psx_rewind_nav_held(0, 0, 1, 0, 1005);
            ASSERT_EQ(psx_rewind_is_open(), 0);
            s_osd.clear();
            phase = 1;
            return;
        }
        if (phase == 1) {
            // The load resumed the guest here from the snapshot.
            ++loads;
            load_exact = ram_copy() == ram_at[loaded_tick];
            digest_after_load = netplay_core_digest(cpu);
            after_load_count = psx_rewind_snap_count();
            EXPECT_EQ(psx_rewind_frame(), loaded_tick);
            phase = 2;
            capture_frames.clear();
            return;
        }
        if (phase == 2 && !capture_frames.empty()) {
            next_capture_gap = int(capture_frames[0] - loaded_tick);
            // A refused load: the entry's stored PC is no place to resume.
            const int k = psx_rewind_snap_count() - 2;
            const uint32_t tick = psx_rewind_tick_at(k);
            ASSERT_TRUE(poke_cpu_byte(tick, 573, 33));
            before_refused = ram_copy();
            cpu_before_refused = *cpu;
            digest_before_refused = netplay_core_digest(cpu);
            const int count = psx_rewind_snap_count();
            ASSERT_EQ(psx_rewind_toggle(), 1);
            psx_rewind_nav_held(0, 0, 0, 0, 2000);
            psx_rewind_nav_held(1, 0, 0, 0, 2001);
            psx_rewind_nav_held(0, 0, 1, 0, 2002);
            s_osd.clear();
            PsxRewindResidency undo{undo_residency, record_residency};
            psx_rewind_set_residency(&undo);
            s_residency_loaded.clear();
            psx_rewind_poll(cpu, hint);
            refused_residency = s_residency_loaded;
            digest_after_refused = netplay_core_digest(cpu);
            refused_untouched = ram_copy() == before_refused && cpu->pc == cpu_before_refused.pc &&
                                std::memcmp(cpu->gpr, cpu_before_refused.gpr, sizeof cpu->gpr) == 0;
            refused_kept_history = psx_rewind_snap_count() == count && psx_rewind_tick_at(k) == tick;
            refused_osd = int(s_osd.size());
            PsxRewindResidency big{big_residency, nullptr};
            psx_rewind_set_residency(&big);
            phase = 3;
            return;
        }
        if (phase == 3 && captured) {
            residency_count = psx_rewind_snap_count();
            psx_rewind_set_residency(nullptr);
            psx_rewind_shutdown();
            phase = 4;
        }
    });
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(panel_checked, "ok");
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(load_exact);
    EXPECT_EQ(digest_after_load, digest_at[loaded_tick]);
    EXPECT_EQ(after_load_count, 3);
    EXPECT_EQ(count_before_load, 5);
    EXPECT_EQ(next_capture_gap, 15);
    EXPECT_TRUE(refused_untouched);
    EXPECT_EQ(digest_after_refused, digest_before_refused);
    EXPECT_TRUE(refused_kept_history);
    EXPECT_EQ(refused_osd, 0);
    EXPECT_EQ(refused_residency, "UNDO");  // the residency of the moment the view was opened comes back
    EXPECT_EQ(residency_count, 0);
    EXPECT_EQ(psx_rewind_hd_residency_bytes(), 0);
    g_savestate_frontend = psx_savestate_frontend_defaults();
    psx_rewind_shutdown();
    testsupport::set_switch("PSX_REWIND", nullptr);
}

// A load under the LLE thread scheduler is refused with a message; the machine and the history
// stay as they were. Runs in a child process, where the scheduler choice is made once.
void load_without_hle_scheduler() {
    testsupport::set_switch("PSX_HLE_SCHEDULER", "0");
    testsupport::set_switch("PSX_REWIND", "1");
    psx_rewind_configure(int(kBios), int(kEntry));
    int calls = 0;
    bool asked = false;
    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t hint) {
        if (++calls % kPollsPerFrame == 0) psx_rewind_note_frame();
        if (!asked && psx_rewind_snap_count() == 2) {
            psx_rewind_toggle();
            psx_rewind_nav_held(0, 0, 0, 0, 10);
            psx_rewind_nav_held(0, 0, 1, 0, 11);
            asked = true;
            const uint32_t pc = cpu->pc;
            psx_rewind_poll(cpu, hint);
            std::fprintf(stderr, "after: open %d snaps %d pc %s\n", psx_rewind_is_open(), psx_rewind_snap_count(),
                         cpu->pc == pc ? "kept" : "moved");
            std::fflush(stderr);
            // The child ends here, so its run folder goes now.
            std::error_code ec;
            std::filesystem::remove_all(run.dir.path(), ec);
            std::_Exit(0);
        }
        psx_rewind_poll(cpu, hint);
    });
    std::fprintf(stderr, "no load asked: %s\n", run.error.c_str());
    std::error_code ec;
    std::filesystem::remove_all(run.dir.path(), ec);
    std::_Exit(1);
}

TEST(RewindHistory, LoadWithoutTheHleSchedulerIsRefusedWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(load_without_hle_scheduler(), testing::ExitedWithCode(0),
                "kestrivel: rewind load needs HLE scheduler\nafter: open 0 snaps 2 pc kept\n");
}

// Loading the same snapshot twice and running on gives the same machine (RAM, registers and core
// digest) both times.
TEST(RewindHistory, LoadingOneSnapshotTwiceRunsTheSameWay) {
    testsupport::set_switch("PSX_REWIND", "1");
    psx_rewind_configure(int(kBios), int(kEntry));
    constexpr int kRunOn = 100000;  // interrupt checks after each load, past the next captures
    enum { kFilling, kLoading, kRunning, kDone } state = kFilling;
    int calls = 0, ran = 0;
    uint32_t tick = 0;
    struct After {
        std::vector<uint8_t> ram;
        uint32_t pc;
        std::vector<uint32_t> gpr;
        uint32_t digest;
    };
    std::vector<After> after;
    auto request_load = [&] {
        if (psx_rewind_toggle() != 1) return;
        psx_rewind_nav_held(0, 0, 0, 0, 10);
        for (int i = psx_rewind_selected(); i > 0 && psx_rewind_tick_at(i) > tick; --i) {
            psx_rewind_nav_held(1, 0, 0, 0, 11);
            psx_rewind_nav_held(0, 0, 0, 0, 12);
        }
        psx_rewind_nav_held(0, 0, 1, 0, 13);
        state = kLoading;
    };
    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t hint) {
        if (state == kDone) return;
        if (++calls % kPollsPerFrame == 0) psx_rewind_note_frame();
        // A served load resumes the guest from the snapshot: the history ends at its tick again.
        if (state == kLoading && psx_rewind_tick_at(psx_rewind_snap_count() - 1) == tick) state = kRunning, ran = 0;
        if (state == kRunning && ++ran == kRunOn) {
            after.push_back(
                {ram_copy(), cpu->pc, std::vector<uint32_t>(cpu->gpr, cpu->gpr + 32), netplay_core_digest(cpu)});
            if (after.size() == 2) {
                state = kDone;
                return;
            }
            request_load();
        }
        if (state == kFilling && psx_rewind_snap_count() == 3) {
            tick = psx_rewind_tick_at(1);
            request_load();
        }
        psx_rewind_poll(cpu, hint);
    });
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[0].ram == after[1].ram) << "the two runs from one snapshot differ in RAM";
    EXPECT_EQ(after[0].pc, after[1].pc);
    EXPECT_EQ(after[0].gpr, after[1].gpr);
    EXPECT_EQ(after[0].digest, after[1].digest);
    psx_rewind_shutdown();
    testsupport::set_switch("PSX_REWIND", nullptr);
}

TEST(RewindView, EmptyHistoryAndSlideTiming) {
    testsupport::set_switch("PSX_REWIND", "1");
    psx_rewind_configure(int(kBios), int(kEntry));
    s_osd.clear();
    g_savestate_frontend.show_message = record_osd;
    ASSERT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(s_osd, std::vector<std::string>{"Rewind (no snaps yet)/1200"});
    psx_rewind_nav_held(0, 0, 0, 0, 5);
    psx_rewind_nav_held(1, 0, 1, 0, 6);
    EXPECT_EQ(psx_rewind_is_open(), 1);  // accept with nothing to load does nothing
    EXPECT_EQ(psx_rewind_selected(), 0);
    // 180 ms eased slide; invisible until above 0.01.
    EXPECT_EQ(psx_rewind_needs_present(), 1);
    psx_rewind_present_tick(10000);
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 0.0f);
    psx_rewind_present_tick(10090);
    EXPECT_NEAR(psx_rewind_slide(), 0.75f, 1e-6);
    psx_rewind_present_tick(10180);
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 1.0f);
    // The empty panel: its title text and the menu hint from the hotkey label.
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    auto top_row = [&](int x, int row, uint32_t colour) {
        int bits = 0;
        for (int b = 0; b < 8; ++b)
            if (px[row * 640 + x + b] == colour) bits |= 1 << b;
        return bits;
    };
    ASSERT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(top_row(120, 8, 0xFF888888u), 0x63);  // "N" of "NO SNAPSHOTS YET"
    EXPECT_EQ(top_row(512, 159, 0xFFAAAAAAu), 0x7F);  // "F" of "F8 MENU"
    EXPECT_EQ(top_row(20, 8, 0xFFFFD24Du), 0x7F);    // "E" of "REWIND"
    psx_rewind_set_hotkey_label("[");
    ASSERT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(top_row(512, 159, 0xFFAAAAAAu), 0x1E);  // "?" in place of "["
    psx_rewind_set_hotkey_label("");
    EXPECT_EQ(psx_rewind_toggle(), 1);
    psx_rewind_present_tick(20000);
    psx_rewind_present_tick(20090);
    EXPECT_NEAR(psx_rewind_slide(), 0.25f, 1e-6);
    psx_rewind_present_tick(20180);
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 0.0f);
    EXPECT_EQ(psx_rewind_needs_present(), 0);
    psx_rewind_shutdown();
    s_osd.clear();
    testsupport::set_switch("PSX_REWIND", nullptr);
    EXPECT_EQ(psx_rewind_toggle(), 0);
    // Still wanted, but no longer configured: the game has no save states, which Settings cannot mend.
    EXPECT_EQ(s_osd, std::vector<std::string>{"Save states are not available yet/1800"});
    g_savestate_frontend = psx_savestate_frontend_defaults();
}

}  // namespace
