// The launcher model's media flows over real files and the host's real callbacks: verification
// verdicts and path files, disc and start-from selection, the BIOS choice, background jobs on the
// real worker thread, and the setup wizard's rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/disc_setup.h"
#include "host/launcher_bios_callbacks.h"
#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_media_verify.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_setup_wizard.h"
#include "platform/process.h"
#include "psx/bios.h"
#include "psx/bios_bundled.h"
#include "psx/checksum.h"
#include "test_support.h"
#include "time_scale.h"
#include "tools/mkdisc.h"

namespace fs = std::filesystem;

namespace {

// Drives a LauncherModel through its disc, BIOS, setup and job calls and checks the fields they
// leave. A case describes a game whose function pointers lead to the fakes here or to the host's
// zq_ callbacks, initializes the model with it and then acts as the player would. Jobs run on a
// worker thread, and their results reach the model only through launcher_model_poll_prepare_disc.
// The fakes read g_ values that the fixture resets before each of its cases. The three cases of
// LauncherMediaFlowsInProgramFolder do their work only in a child process, which the last test
// starts from a prepared folder.
std::unique_ptr<LauncherModel> new_model() { return std::make_unique<LauncherModel>(); }

// Lower-case digits, two for each byte, as the model writes its SHA-256 text.
std::string hex(const uint8_t* d, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

// Polls until the job's result is applied (a few seconds at most).
void finish_job(LauncherModel* m) {
    // A timeout ends only this helper, since the assertion returns from here. The test records the
    // failure and goes on.
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            // The poll belongs inside the condition: it is what applies the result and clears
            // job_running, so waiting on the flag alone would not end.
            launcher_model_poll_prepare_disc(m);
            return !m->job_running;
        },
        20));
}

// --- Fake host callbacks (this executable only) ---

std::atomic<int> g_gate{0};  // 0 hold, 1 report, 2 finish
// Plain values that the worker reads at the end of fake_prepare. Set them before the job starts,
// and keep the strings they point to alive until it is finished.
const char* g_fake_output = "";
const char* g_fake_message = "";
int g_fake_result = 1;

// Stops at three points so that a test can look at the model in between. Gate 0 holds it before
// the first report, 1 between the reports and 2 after the second. A value of 3 lets it run to its
// end.
int fake_prepare(const char*, char* out, size_t out_size, char* message, size_t message_size,
                 DravikLauncherCProgressFn progress, void* context) {
    while (g_gate.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    progress(context, 0.5f, "half way");
    while (g_gate.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A negative fraction carries a new text and no new progress.
    progress(context, -1.0f, "still going");
    while (g_gate.load() == 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::snprintf(out, out_size, "%s", g_fake_output);
    std::snprintf(message, message_size, "%s", g_fake_message);
    return g_fake_result;
}

// Does not look at the gate, so a rebuild ends without help from the test.
int fake_rebuild(const char*, char* out, size_t out_size, char*, size_t, DravikLauncherCProgressFn, void*) {
    std::snprintf(out, out_size, "/build/product");
    return 1;
}

// Reports success without installing anything.
int fake_ensure(int, const char*, char*, size_t, DravikLauncherCProgressFn, void*) { return 1; }
int toolchain_ready_yes() { return 1; }
int toolchain_ready_no() { return 0; }
// Gives two different versions and returns 1, which announces an update.
int toolchain_update(char* installed, size_t isize, char* latest, size_t lsize) {
    std::snprintf(installed, isize, "1.0");
    std::snprintf(latest, lsize, "1.1");
    return 1;
}

int g_verify_calls = 0;
// Any path containing "retail" needs preparation; "" is the open BIOS, usable.
int fake_bios_verify(void*, const char* path, DravikLauncherCBiosVerify* r) {
    // Counted so that a test can show that no verification took place.
    ++g_verify_calls;
    // Cleared first, because the branches below set only what differs from zero.
    std::memset(r, 0, sizeof *r);
    // The path is read without a null check, so this fake needs a string, if only an empty one.
    if (!*path) {
        r->verdict = 1;
        return 1;
    }
    // The whole path is searched, folders included. The verdict stays 0 here, which with fixable
    // set means unusable until prepared.
    if (std::strstr(path, "retail")) {
        r->fixable = 1;
        std::snprintf(r->note, sizeof r->note, "Needs a backend.");
        return 1;
    }
    r->verdict = 1;
    return 1;
}

// Returns 0 with a text of its own, which the model is expected to show.
int fake_bios_prepare_fails(const char*, char* message, size_t size, DravikLauncherCProgressFn, void*) {
    std::snprintf(message, size, "Compiler missing.");
    return 0;
}

// The verdict that fake_disc_verify hands out. A change takes effect at the next verification, not
// in a model already filled.
int g_disc_verdict = 1;
int fake_disc_verify(const char* path, DravikLauncherCDiscVerify* r) {
    // Without a path nothing is verified and the result is left untouched.
    if (!path || !*path) return 0;
    std::memset(r, 0, sizeof *r);
    std::snprintf(r->serial, sizeof r->serial, "SLUS-00001");
    r->iso_header = 1;
    r->verdict = g_disc_verdict;
    return 1;
}

// Gives each case a temporary folder, an empty current folder inside it and fresh values for the
// fakes.
class LauncherMediaFlows : public testing::Test {
protected:
    testsupport::TempDir dir;
    // Creates the folders on the way and returns the full path. Size 0 makes an empty file.
    std::string file(const std::string& name, size_t size, uint8_t fill = 0x11) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        testsupport::write_file(p, std::vector<uint8_t>(size, fill));
        return p.string();
    }
    // The folder to return to. TearDown runs before dir is destroyed, so the temporary tree is no
    // longer the current folder when it is removed.
    fs::path here;
    // An empty current folder: no remembered image is found there and nothing is left behind.
    void TearDown() override { fs::current_path(here); }
    void SetUp() override {
        here = fs::current_path();
        fs::create_directories(dir / "cwd");
        fs::current_path(dir / "cwd");
        // Holds fake_prepare at its last stop. A case that uses it must set 3 before it waits for
        // the end.
        g_gate = 2;
        g_fake_output = "";
        g_fake_message = "";
        g_fake_result = 1;
        g_verify_calls = 0;
        g_disc_verdict = 1;
    }
};

// Has no disc_verify, so the verdict comes from the model's own look at the file.
DravikLauncherCGameInfo cartridge() {
    DravikLauncherCGameInfo g{};
    g.title = "Cart Game";
    g.platform_name = "SUPER NINTENDO";
    g.media_noun = "ROM";
    return g;
}

// Discs are judged by fake_disc_verify unless a case puts another callback in its place.
DravikLauncherCGameInfo disc_game() {
    DravikLauncherCGameInfo g{};
    g.title = "Disc Game";
    g.platform_name = "PLAYSTATION";
    g.media_noun = "Disc";
    g.disc_verify = fake_disc_verify;
    g.host_persists_paths = 1;  // path files only where a case asks for them
    return g;
}

// --- Verification and path files ---

TEST_F(LauncherMediaFlows, CartridgeVerdicts) {
    // 512 bytes of copier header and 524288 bytes of ROM.
    std::vector<uint8_t> rom(524800);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7);
    testsupport::write_file(dir / "game.smc", rom);
    uint8_t digest[32];
    // Computed over the part after the header, so that a hash of the whole file would not match.
    psx_sha256_compute(rom.data() + 512, rom.size() - 512, digest);
    DravikLauncherCGameInfo g = cartridge();
    const uint8_t sha256_list[1][32] = {};
    g.sha256_list = sha256_list;
    g.sha256_count = 1;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_set_rom(m.get(), (dir / "game.smc").c_str());
    EXPECT_EQ(m->rom_sha256_hex, hex(digest, 32)) << "hashed without the copier header";
    // The CRC is expected in eight upper-case digits, unlike the SHA-256 above, and also without
    // the header.
    EXPECT_EQ(m->rom_crc_hex, [&] {
        char t[9];
        std::snprintf(t, sizeof t, "%08X", crc32_compute(rom.data() + 512, rom.size() - 512));
        return std::string(t);
    }());
    EXPECT_EQ(m->rom_verdict, 4);
    // 524288 bytes are half a megabyte, or 4 megabits. The header is not counted.
    EXPECT_STREQ(m->rom_size_text, "0.50 MB (4 Mbit)");

    // The signature that opens a ZIP entry. These six bytes are no complete archive, but enough
    // for the archive verdict.
    std::vector<uint8_t> zip = {'P', 'K', 3, 4, 20, 0};
    testsupport::write_file(dir / "game.zip", zip);
    launcher_model_set_rom(m.get(), (dir / "game.zip").c_str());
    EXPECT_EQ(m->rom_verdict, 5);
    EXPECT_STREQ(m->rom_verdict_text,
                 "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside.");
    char headline[64];
    launcher_model_rom_headline(m.get(), headline, sizeof headline);
    EXPECT_STREQ(headline, "Archive, not a ROM");

    launcher_model_set_rom(m.get(), file("empty.smc", 0).c_str());
    EXPECT_EQ(m->rom_verdict, 6);
    EXPECT_STREQ(m->rom_verdict_text, "This file is empty.");
    // A missing file gets the same verdict number as an empty one.
    launcher_model_set_rom(m.get(), (dir / "gone.smc").c_str());
    EXPECT_EQ(m->rom_verdict, 6);

    // Without any fingerprint a readable file is "not verified", and may be played.
    DravikLauncherCGameInfo plain = cartridge();
    launcher_model_init(m.get(), nullptr, &plain, nullptr);
    launcher_model_set_rom(m.get(), (dir / "game.smc").c_str());
    EXPECT_EQ(m->rom_verdict, 2);
    EXPECT_EQ(launcher_model_can_launch(m.get()), 1);
    char report[2048];
    // A null path unloads the ROM, and the report then has only the title and an empty file line.
    launcher_model_set_rom(m.get(), nullptr);
    launcher_model_rom_report(m.get(), report, sizeof report);
    EXPECT_EQ(std::string(report), "Cart Game: No ROM loaded\nFile: (none)\n");
}

TEST_F(LauncherMediaFlows, DiscTakesTheHostsVerification) {
    mkdisc::DiscSpec spec;
    // The boot line names SLUS_000.01, which the verification turns into the serial SLUS-00001.
    const std::string cnf = "BOOT = cdrom:\\SLUS_000.01;1\r\n";
    spec.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
    spec.files.push_back({"SLUS_000.01", std::vector<uint8_t>(4096, 0)});
    std::string error;
    ASSERT_TRUE(mkdisc::write_disc(spec, (dir / "game.cue").string(), error)) << error;
    // Must be set before the model is initialized, because the image passed there is verified at
    // once. It is a global and is cleared at the end.
    g_lnch_expected_serial = "SLUS-00001";
    DravikLauncherCGameInfo g = disc_game();
    // Replaces the fake with the host's own verification for this case.
    g.disc_verify = zq_disc_verify;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, (dir / "game.cue").c_str());
    EXPECT_EQ(m->rom_verdict, 0);
    // A direct call gives the region to compare with, so the test need not spell it out.
    DravikLauncherCDiscVerify direct{};
    ASSERT_EQ(zq_disc_verify((dir / "game.cue").c_str(), &direct), 1);
    EXPECT_STREQ(m->disc_serial, "SLUS-00001");
    EXPECT_STREQ(m->disc_region, direct.region);
    EXPECT_STRNE(m->disc_region, "");
    EXPECT_EQ(m->disc_status, 1);
    EXPECT_TRUE(m->disc_identified);
    EXPECT_EQ(m->outcome, 0);
    // An empty disc image keeps verdict 0 as well: discs are never hashed.
    launcher_model_set_rom(m.get(), file("empty.bin", 0).c_str());
    EXPECT_EQ(m->rom_verdict, 0);
    g_lnch_expected_serial.clear();
}

// The import goes through a temporary file beside the target, and contents that are about to be
// replaced move to a .bak file.
TEST_F(LauncherMediaFlows, AtomicImportKeepsABackup) {
    const std::string source = file("new.srm", 10, 0x22);
    const std::string target = (dir / "save.srm").string();
    lm_import_file_atomic(source.c_str(), target.c_str());
    EXPECT_EQ(testsupport::read_file(target), std::vector<uint8_t>(10, 0x22));
    // There was no earlier save, so there is nothing to back up.
    EXPECT_FALSE(fs::exists(target + ".bak"));
    const std::string newer = file("newer.srm", 5, 0x33);
    lm_import_file_atomic(newer.c_str(), target.c_str());
    EXPECT_EQ(testsupport::read_file(target), std::vector<uint8_t>(5, 0x33));
    EXPECT_EQ(testsupport::read_file(target + ".bak"), std::vector<uint8_t>(10, 0x22));
    // The temporary file must not outlive a successful import.
    EXPECT_FALSE(fs::exists(target + ".import.tmp"));
}

// --- Selection ---

TEST_F(LauncherMediaFlows, DiscSelectionByKeyAndStem) {
    // Each entry has a number, a label and a path. The labels are null, and the third entry has
    // number 0 as well, yet it is still called "Disc 3" below.
    const DravikLauncherCDisc discs[] = {{1, nullptr, "d:/games/set (disc 1).cue"},
                                         {2, nullptr, "d:/games/set (disc 2).cue"},
                                         {0, nullptr, "/x/set (disc 3).cue"}};
    DravikLauncherCGameInfo g = disc_game();
    g.discs = discs;
    g.disc_count = 3;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Letter case, slashes and extension all differ from the second entry, and it is still found.
    launcher_model_set_rom(m.get(), "D:\\Games\\Set (Disc 2).BIN");
    // disc_selected is an index from 0, while settings.disc_number is the number on the disc:
    // index 1 is disc 2.
    EXPECT_EQ(m->disc_selected, 1);
    EXPECT_EQ(m->settings.disc_number, 2);
    launcher_model_set_rom(m.get(), "/elsewhere/SET (DISC 3).iso");  // by stem
    EXPECT_EQ(m->disc_selected, 2);
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 2), "Disc 3");
    EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 1), "set (disc 2).cue");
    // Entry 2 stays selected and takes over the new path.
    launcher_model_set_rom(m.get(), "/else/other.cue");  // no match: the selected entry's own path
    EXPECT_EQ(m->disc_selected, 2);
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 2), "/else/other.cue");
}

TEST_F(LauncherMediaFlows, AutofillFindsTheOtherDiscs) {
    // The name holds "Disc" twice. Only the number in brackets may change to find the second disc.
    // The 12 is part of the title.
    const std::string one = file("Vol Disc 12 (Disc 1).cue", 4);
    const std::string two = file("Vol Disc 12 (Disc 2).cue", 4);
    file("Vol Disc 22 (Disc 2).cue", 4);  // what a careless match of "Disc 12" would build
    const std::string missing = (dir / "missing.cue").string();
    const DravikLauncherCDisc discs[] = {{1, nullptr, one.c_str()}, {2, nullptr, missing.c_str()}};
    DravikLauncherCGameInfo g = disc_game();
    g.discs = discs;
    g.disc_count = 2;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // The second entry names a file that does not exist, so only one disc is ready.
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 1);
    // Returns how many entries were filled: the missing path is replaced by the file found beside
    // disc 1.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), two.c_str());
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 2);
}

TEST_F(LauncherMediaFlows, StartFromAndDiscSwitches) {
    const std::string one = file("a1.cue", 4), two = file("a2.cue", 4);
    const DravikLauncherCDisc discs[] = {{1, nullptr, one.c_str()}, {2, nullptr, two.c_str()}};
    DravikLauncherCGameInfo g = disc_game();
    g.discs = discs;
    g.disc_count = 2;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // The start list is filled in by hand. Entry 0 is a save state bound to disc number 1, and
    // entry 1 is of another kind with no disc given.
    m->start_count = 2;
    m->start_entry_kind[0] = 1;
    m->start_entry_disc[0] = 1;
    m->start_entry_kind[1] = 2;
    launcher_model_select_start(m.get(), 0);
    EXPECT_EQ(m->start_selected, 0);
    // Takes an index, so 1 means the second disc. Its path also becomes the current image.
    launcher_model_select_disc(m.get(), 1);
    EXPECT_EQ(m->start_selected, -1) << "disc 2 drops the disc-1 save state";
    EXPECT_STREQ(m->rom_path, two.c_str());
    // Starting from entry 1 and recording a replay exclude each other, so the selection clears the
    // setting.
    m->settings.record_replay = 1;
    launcher_model_select_start(m.get(), 1);
    EXPECT_EQ(m->start_selected, 1);
    EXPECT_EQ(m->settings.record_replay, 0);
    // An index past the two entries clears the selection instead of keeping the old one.
    launcher_model_select_start(m.get(), 7);
    EXPECT_EQ(m->start_selected, -1);
}

TEST_F(LauncherMediaFlows, LockedImageIgnoresOtherPicks) {
    DravikLauncherCGameInfo g = disc_game();
    auto m = new_model();
    const std::string a = file("a.cue", 4);
    launcher_model_init(m.get(), nullptr, &g, a.c_str());
    // Set after the model is initialized, so that the first image could still be taken.
    m->rom_locked = true;
    launcher_model_set_rom(m.get(), file("b.cue", 4).c_str());
    EXPECT_STREQ(m->rom_path, a.c_str());
}

// --- Setup wizard and Play ---

TEST_F(LauncherMediaFlows, WizardAndPlayRules) {
    const std::string disc = file("game.cue", 16);
    DravikLauncherCGameInfo g = disc_game();
    // With verdict 2 the player may play and finish the setup, but not open the mods. Verdict 3
    // blocks Play as well.
    g_disc_verdict = 2;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, disc.c_str());
    EXPECT_EQ(m->disc_status, 2);
    EXPECT_EQ(launcher_model_can_launch(m.get()), 1);
    EXPECT_EQ(launcher_model_can_finish_setup(m.get()), 1);
    EXPECT_EQ(launcher_model_can_open_mods(m.get()), 0);
    g_disc_verdict = 3;
    // The same path is given again on purpose: it has to be verified anew to pick up the changed
    // verdict.
    launcher_model_set_rom(m.get(), disc.c_str());
    EXPECT_EQ(launcher_model_can_launch(m.get()), 0);

    // A running job blocks Play.
    g_disc_verdict = 1;
    g.prepare_media_progress = fake_prepare;
    launcher_model_init(m.get(), nullptr, &g, disc.c_str());
    EXPECT_EQ(launcher_model_can_open_mods(m.get()), 1);
    // The gate closes before the job starts, so the job is certain to be running when Play is
    // asked about.
    g_gate = 0;
    // A job that succeeds must name its output. Here it is the disc itself, whose string lives
    // until the job is finished.
    g_fake_output = disc.c_str();
    launcher_model_start_prepare_disc(m.get(), disc.c_str());
    EXPECT_EQ(launcher_model_can_launch(m.get()), 0);
    g_gate = 3;
    finish_job(m.get());
    EXPECT_EQ(launcher_model_can_launch(m.get()), 1);

    // The launch sequence: a frame in the announced state; a close outcome wins.
    launcher_model_launch_request(m.get());
    // The first question only announces the launch. A later one may say that it is due.
    EXPECT_EQ(launcher_model_launch_due(m.get()), 0);
    EXPECT_EQ(launcher_model_launch_announced(m.get()), 1);
    m->outcome = 2;
    // The outcome holds the launch back without cancelling it: once it is 0 again, the next
    // question answers 1.
    EXPECT_EQ(launcher_model_launch_due(m.get()), 0);
    m->outcome = 0;
    EXPECT_EQ(launcher_model_launch_due(m.get()), 1);
    launcher_model_launch_finish(m.get(), 0);
    EXPECT_EQ(m->launch_state, 0);
}

TEST_F(LauncherMediaFlows, ToolchainUpdateOpensTheWizardOnStepZero) {
    DravikLauncherCGameInfo g = disc_game();
    g.offer_setup = 1;
    g.toolchain_needed = 1;
    g.setup_required = 1;
    // The tools count as ready, so it is the pending update alone that brings the wizard to step
    // 0.
    g.toolchain_is_ready = toolchain_ready_yes;
    g.toolchain_update_available = toolchain_update;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, file("g.cue", 4).c_str());
    EXPECT_TRUE(m->setup_open);
    EXPECT_EQ(m->setup_step, 0);
    EXPECT_STREQ(m->toolchain_installed_version, "1.0");
    EXPECT_STREQ(m->toolchain_latest_version, "1.1");
    // With no tools needed, the same game opens the wizard at step 1, past the tools.
    g.toolchain_needed = 0;
    launcher_model_init(m.get(), nullptr, &g, file("g.cue", 4).c_str());
    EXPECT_TRUE(m->setup_open);
    EXPECT_EQ(m->setup_step, 1);
}

// --- BIOS choice ---

TEST_F(LauncherMediaFlows, BiosRequests) {
    const std::string bios = file("Bios.bin", 8);
    DravikLauncherCGameInfo g = disc_game();
    g.uses_bios = 1;
    g.bios_verify_ex = fake_bios_verify;
    auto m = new_model();
    // Initializing does not change these settings, so the last part of the test can start again
    // from the same BIOS path.
    DravikLauncherCSettings s{};
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
    launcher_model_init(m.get(), &s, &g, file("g.cue", 4).c_str());
    EXPECT_TRUE(m->bios_ok);
    // The current path in other letter case changes nothing.
    std::string upper = bios;
    // The cast matters: toupper must not be given a negative char.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // The count from before the request. If it is unchanged, the BIOS was not even looked at.
    const int calls = g_verify_calls;
    launcher_model_request_bios_path(m.get(), upper.c_str());
    EXPECT_EQ(g_verify_calls, calls);
    EXPECT_STREQ(m->settings.bios_path, bios.c_str());
    // A BIOS that needs preparation asks first, outside the wizard.
    const std::string retail = file("retail.bin", 8);
    launcher_model_request_bios_path(m.get(), retail.c_str());
    EXPECT_TRUE(m->bios_confirm_open);
    EXPECT_STREQ(m->bios_pending_path, retail.c_str());
    EXPECT_STREQ(m->bios_status_text, "Needs a backend.");
    // The path was only pending until now, so nothing has to be undone in the settings.
    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_STREQ(m->settings.bios_path, bios.c_str());
    // A build without setup tools that accepts a switch keeps the previous BIOS.
    launcher_model_request_bios_path(m.get(), retail.c_str());
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_STREQ(m->settings.bios_path, bios.c_str());
    EXPECT_FALSE(m->bios_revert_pending);
    // An empty path returns to OpenBIOS at once.
    launcher_model_request_bios_path(m.get(), "");
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_FALSE(m->bios_confirm_open);
    EXPECT_TRUE(m->bios_ok);

    // With the setup tools, no disc and nothing to prepare the BIOS with: the previous BIOS comes
    // back and the wizard opens at its media step.
    g.offer_setup = 1;
    launcher_model_init(m.get(), &s, &g, nullptr);
    ASSERT_TRUE(m->setup_open) << "no image: the wizard opens";
    // Closed by hand, because a request made inside the wizard is taken without the question
    // tested here.
    m->setup_open = false;
    launcher_model_request_bios_path(m.get(), retail.c_str());
    ASSERT_TRUE(m->bios_confirm_open);
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_STREQ(m->settings.bios_path, bios.c_str());
    EXPECT_TRUE(m->setup_open);
    EXPECT_EQ(m->setup_step, 1);
}

// --- Jobs on the real worker ---

TEST_F(LauncherMediaFlows, JobSlotProgressAndDiscResults) {
    const std::string disc = file("game.cue", 16);
    DravikLauncherCGameInfo g = disc_game();
    g.prepare_media_progress = fake_prepare;
    g.rebuild_game = fake_rebuild;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, disc.c_str());

    // Holds the worker before its first report, so the starting text can be read.
    g_gate = 0;
    launcher_model_start_prepare_disc(m.get(), disc.c_str());
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_status_text, "Preparing disc image…");
    launcher_model_start_rebuild(m.get());  // refused: the slot is taken
    g_gate = 1;
    // Progress crosses from the worker to the model in the poll, so the condition has to poll as
    // well.
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            launcher_model_poll_prepare_disc(m.get());
            return m->job_progress == 0.5f;
        },
        10));
    EXPECT_STREQ(m->job_status_text, "half way");
    g_gate = 2;
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            launcher_model_poll_prepare_disc(m.get());
            return std::strcmp(m->job_status_text, "still going") == 0;
        },
        10));
    EXPECT_EQ(m->job_progress, 0.5f) << "progress -1 changes only the text";
    // The callback now returns 1 with an empty output and no message, so the model supplies its
    // own error text.
    g_gate = 3;
    finish_job(m.get());
    EXPECT_STREQ(m->setup_error_text, "Disc prepare failed.") << "an empty output is a failure";

    // The slot is free again only after the poll: now the rebuild runs.
    launcher_model_start_rebuild(m.get());
    ASSERT_TRUE(m->job_running);
    // fake_rebuild ignores the gate, so waiting is enough.
    finish_job(m.get());
    EXPECT_STREQ(m->product_build_path, "/build/product");
    EXPECT_STREQ(m->job_status_text, "Build complete.");
    EXPECT_TRUE(m->setup_build_done);

    // A callback's own message is kept.
    g_gate = 3;
    // From here the callback fails with a message. Both values are set before the job starts, as
    // the worker reads them.
    g_fake_result = 0;
    g_fake_message = "Dump too short.";
    launcher_model_start_prepare_disc(m.get(), disc.c_str());
    finish_job(m.get());
    EXPECT_STREQ(m->setup_error_text, "Dump too short.");
    // A new error answers 1 to two calls and then 0, so the reveal ends by itself.
    EXPECT_EQ(launcher_model_setup_error_reveal(m.get()), 1);
    EXPECT_EQ(launcher_model_setup_error_reveal(m.get()), 1);
    EXPECT_EQ(launcher_model_setup_error_reveal(m.get()), 0);
}

TEST_F(LauncherMediaFlows, ToolchainWithoutDownloadOrArchive) {
    DravikLauncherCGameInfo g = disc_game();
    g.offer_setup = 1;
    g.toolchain_needed = 1;
    g.toolchain_is_ready = toolchain_ready_no;
    g.ensure_toolchain = fake_ensure;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Set after the model is initialized. With no archive chosen either, there is no source for
    // the tools and no job starts.
    m->toolchain_auto_download = false;
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_FALSE(m->job_running);
    EXPECT_STREQ(m->setup_error_text, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    EXPECT_EQ(launcher_model_can_advance_toolchain(m.get()), 0);
    m->toolchain_auto_download = true;
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_STREQ(m->job_title, "Installing build tools…");
    finish_job(m.get());
    // toolchain_is_ready still answers 0, so this comes from the job's success and not from asking
    // again.
    EXPECT_TRUE(m->toolchain_ready);
    EXPECT_EQ(m->setup_step, 1);
    EXPECT_STREQ(m->job_status_text, "Build tools ready — continue with BIOS and disc.");
}

TEST_F(LauncherMediaFlows, FailedBiosPreparationRestoresThePreviousPath) {
    const std::string old_bios = file("old.bin", 8), retail = file("retail.bin", 8);
    DravikLauncherCGameInfo g = disc_game();
    g.uses_bios = 1;
    g.offer_setup = 1;
    g.bios_verify_ex = fake_bios_verify;
    g.bios_prepare = fake_bios_prepare_fails;
    DravikLauncherCSettings s{};
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", old_bios.c_str());
    auto m = new_model();
    launcher_model_init(m.get(), &s, &g, file("g.cue", 4).c_str());
    // With the wizard open, a request changes the path at once and keeps the old one for a
    // possible return.
    m->setup_open = true;
    launcher_model_request_bios_path(m.get(), retail.c_str());  // inside the wizard: taken at once
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_TRUE(m->bios_revert_pending);
    // The verdict for this BIOS is "fixable", and this starts the preparation that the fake makes
    // fail.
    launcher_model_setup_start_bios_regen(m.get());
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_title, "Prepare this BIOS");
    finish_job(m.get());
    // The failed job puts the old path back and ends the pending return, while the callback's text
    // stays as the error.
    EXPECT_STREQ(m->settings.bios_path, old_bios.c_str());
    EXPECT_FALSE(m->bios_revert_pending);
    EXPECT_STREQ(m->setup_error_text, "Compiler missing.");
    EXPECT_TRUE(m->setup_open) << "the wizard comes back";
}

// Stands in for the real builder: it copies a ready module to the path after --out and ignores the
// other arguments.
const char* const kFakeBuilder = R"(import os, shutil, sys
args = sys.argv[1:]
shutil.copyfile(os.environ["FAKE_BUILDER_MODULE"], args[args.index("--out") + 1])
)";

// The context must point to a pair of float and string. Each report replaces the one before, so
// the last remains, and a null text becomes an empty one.
void collect_last(void* context, float fraction, const char* text) {
    auto* last = static_cast<std::pair<float, std::string>*>(context);
    *last = {fraction, text ? text : ""};
}

// The host's callbacks find their tools beside the running program: these two run in a child
// started from a link to this test program inside a prepared program folder.
const char* child_folder() { return std::getenv("KESTRIVEL_TEST_PROGRAM_FOLDER"); }

TEST(LauncherMediaFlowsInProgramFolder, RealBiosPreparationWithTheFakeBuilder) {
    // In a normal run this is skipped. The parent expects three passed tests, so a skip in the
    // child would be noticed there.
    if (!child_folder()) GTEST_SKIP() << "runs as a child of HostCallbacksInTheirProgramFolder";
    const fs::path dir = child_folder();
    // The built-in list must be registered before the host is asked to prepare a BIOS.
    psx_bios_registry_seed(psx_bios_builtin_registry, psx_bios_builtin_registry_count);
    const std::string bios = (dir / "SCPH1001.BIN").string();
    // Filler of 524288 bytes, made so that its CRC comes out as the given value.
    testsupport::write_file(bios, testsupport::crc_forced_bytes(524288, 0x37157331u));

    std::pair<float, std::string> last{0.0f, ""};
    char message[640] = "";
    EXPECT_EQ(zq_bios_prepare(bios.c_str(), message, sizeof message, collect_last, &last), 1) << message;
    // Full progress and the closing text must be the last report, after whatever came before.
    EXPECT_EQ(last.first, 1.0f);
    EXPECT_EQ(last.second, "BIOS ready.");

    // Through the job: the model ends with the host's status.
    DravikLauncherCGameInfo g = disc_game();
    g.uses_bios = 1;
    g.offer_setup = 1;
    g.bios_prepare = zq_bios_prepare;
    DravikLauncherCSettings s{};
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
    auto m = new_model();
    launcher_model_init(m.get(), &s, &g, nullptr);
    launcher_model_begin_bios_prepare(m.get());
    ASSERT_TRUE(m->job_running);
    finish_job(m.get());
    EXPECT_STREQ(m->job_status_text, "BIOS ready.");
    EXPECT_STREQ(m->setup_error_text, "");
}

TEST(LauncherMediaFlowsInProgramFolder, DiscPreparationScript) {
    if (!child_folder()) GTEST_SKIP() << "runs as a child of HostCallbacksInTheirProgramFolder";
    const fs::path dir = child_folder();
    // This first script fails with exit code 3, which must appear in the error text.
    testsupport::write_text(dir / "tools/prepare_disc.py", "import sys\nsys.exit(3)\n");
    DravikLauncherCGameInfo g = disc_game();
    g.prepare_media = zq_prepare_disc;
    auto m = new_model();
    const std::string dump = (dir / "raw.bin").string();
    // Exactly one raw sector of 2448 bytes.
    testsupport::write_file(dump, std::vector<uint8_t>(2448));
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_start_prepare_disc(m.get(), dump.c_str());
    ASSERT_TRUE(m->job_running);
    finish_job(m.get());
    EXPECT_STREQ(m->setup_error_text, "prepare_disc.py failed (exit 3). Check the dump is 2448 bytes/sector.");
    // The output folder is made even though the script failed.
    EXPECT_TRUE(fs::is_directory(dir / "sarn"));

    char out[512], error[640];
    // A missing dump is reported as such and not as a failed script.
    EXPECT_EQ(zq_prepare_disc((dir / "none.bin").c_str(), out, sizeof out, error, sizeof error), 0);
    EXPECT_STREQ(error, "Source dump not found.");
    testsupport::write_text(dir / "tools/prepare_disc.py",
                            "import os, sys\nd = sys.argv[sys.argv.index('--out-dir') + 1]\n"
                            "open(os.path.join(d, 'Quillmark (USA).bin'), 'wb').write(b'x')\n");
    // The new script writes a .bin into the folder after --out-dir, and the callback returns that
    // file's path. It also accepts a null error buffer of size 0.
    EXPECT_EQ(zq_prepare_disc(dump.c_str(), out, sizeof out, nullptr, 0), 1);
    EXPECT_EQ(fs::path(out).filename(), "Quillmark (USA).bin");
}

TEST(LauncherMediaFlowsInProgramFolder, PathFilesInTheCurrentAndProgramFolders) {
    if (!child_folder()) GTEST_SKIP() << "runs as a child of HostCallbacksInTheirProgramFolder";
    const fs::path dir = child_folder();
    // These cases are not in the fixture, so they bring their own helper for full paths.
    auto file = [&](const std::string& name) {
        testsupport::write_text(dir / name, "disc");
        return (dir / name).string();
    };
    const fs::path program = dir;
    const fs::path here = fs::current_path();
    fs::create_directories(dir / "cwd");
    fs::current_path(dir / "cwd");
    const std::string d2 = file("d2.cue"), d3 = file("d3.cue");
    const DravikLauncherCDisc discs[] = {{1, nullptr, ""}, {2, nullptr, d2.c_str()}, {3, nullptr, d3.c_str()}};
    DravikLauncherCGameInfo g = disc_game();
    g.uses_bios = 1;
    // The model writes the path files itself here, unlike in the other disc cases.
    g.host_persists_paths = 0;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // The first entry has no path at all (the roster from the game information stops at such an entry).
    m->discs = discs;
    m->disc_count = 3;
    // A leftover from an earlier ROM, which the next write has to remove.
    testsupport::write_text(dir / "cwd/rom.cfg", "old\n");
    // One change of the BIOS path writes the whole set of path files, so this call triggers
    // everything checked below.
    launcher_model_set_bios_path(m.get(), "");
    // One line for each disc in order. The first has no path and leaves an empty line, so that
    // discs 2 and 3 keep their places.
    const std::string expected = "\n" + d2 + "\n" + d3 + "\n";
    EXPECT_EQ(testsupport::read_text(dir / "cwd/disc.cfg"), expected);
    EXPECT_EQ(testsupport::read_text(program / "disc.cfg"), expected);
    EXPECT_FALSE(fs::exists(dir / "cwd/rom.cfg")) << "no ROM: deleted";
    // An empty BIOS path leaves no file behind.
    EXPECT_FALSE(fs::exists(dir / "cwd/bios.cfg"));
    EXPECT_FALSE(fs::exists(program / "rom.cfg"));
    fs::current_path(here);
}

TEST_F(LauncherMediaFlows, HostCallbacksInTheirProgramFolder) {
    fs::create_directories(dir / "overlay_toolchain");
    fs::create_directories(dir / "tools");
    testsupport::write_text(dir / "overlay_toolchain/bios_module_build.py", kFakeBuilder);
    testsupport::write_text(dir / "overlay_toolchain/kestrivel-bios", "");
    // Linux names the running program here.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path linked = dir / self.filename();
    std::error_code ec;
    // A hard link and not a symbolic one: /proc/self/exe of the child then names the prepared
    // folder, where a symbolic link would lead back to the original. Hard links do not cross file
    // systems, so the program is copied if linking fails.
    fs::create_hard_link(self, linked, ec);
    if (ec) fs::copy_file(self, linked);
    platform::ProcessOptions o;
    // The first variable switches the three child cases on and tells them their folder. The second
    // names the module that the fake builder copies.
    o.env = {"KESTRIVEL_TEST_PROGRAM_FOLDER=" + dir.path().string(), std::string("FAKE_BUILDER_MODULE=") + FAKE_MODULE_GOOD};
    o.timeout_ms = testsupport::scaled_ms(60000);
    const platform::ProcessResult r =
        platform::run_process({linked.string(), "--gtest_filter=LauncherMediaFlowsInProgramFolder.*"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Skipped tests also end with exit code 0, so the count is what proves that all three ran. A
    // test added to that suite changes this number.
    EXPECT_NE(r.output.find("[  PASSED  ] 3 tests."), std::string::npos) << r.output;
}

}  // namespace
