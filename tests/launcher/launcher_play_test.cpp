// Play without a window: the reasons a disabled PLAY gives, the launch request's states, the
// automatch label, and the mod commit job and preparation against fake provider entries.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher/contracts/launcher_mod_provider.h"
#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/mod_commit_job.h"

namespace {

// A model whose media is ready for Play on the PS1 profile.
LauncherModel ready_model() {
    // The object is static but wiped on each call, so no case sees what an earlier one changed,
    // and the caller works on the copy returned by value. memset suits it as long as LauncherModel
    // holds plain data; a member such as std::string would need another kind of reset.
    static LauncherModel m;
    std::memset(&m, 0, sizeof m);
    m.profile = &kSystemProfilePsx;
    m.media_noun = "disc";
    m.rom_loaded = true;
    std::strcpy(m.rom_size_text, "650.0 MB");
    std::strcpy(m.rom_path, "/games/demo.cue");
    // Status 1 lets Play through, as 2 does further down; 0 and 3 are refused with reason 4.
    m.disc_status = 1;
    return m;
}

TEST(PlayReasons, TheFirstMatchingReasonInOrder) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(LauncherModel&);
        int reason;
        const char* text;
    } const cases[] = {
        {"BIOS not chosen",
         [](LauncherModel& m) {
             // The label decides between the first two reasons: set, the answer is 1; the next
             // case leaves it null and gets 2.
             m.title_uses_bios = true;
             m.bios_required_label = "BIOS image";
         },
         1, "Select the BIOS image first"},
        {"BIOS invalid", [](LauncherModel& m) { m.title_uses_bios = true; }, 2, "Select a valid BIOS first."},
        {"no media", [](LauncherModel& m) { m.rom_loaded = false; }, 3, "Select a valid disc first"},
        {"no usable file", [](LauncherModel& m) { std::strcpy(m.rom_size_text, "--"); }, 3,
         "Select a valid disc first"},
        {"not verified", [](LauncherModel& m) { m.disc_status = 0; }, 4, "Select a verified disc first"},
        {"refused", [](LauncherModel& m) { m.disc_status = 3; }, 4, "Select a verified disc first"},
        {"job running", [](LauncherModel& m) { m.job_running = true; }, 5, "Wait for the current setup job to finish"},
        {"media note", [](LauncherModel& m) { std::strcpy(m.disc_identity_note, "Track 2 is missing."); }, 6,
         "disc not recognized\nTrack 2 is missing."},
        {"nothing else", [](LauncherModel&) {}, 7, "Select a valid disc first"},
        {"no media noun",
         [](LauncherModel& m) {
             // Without a noun the sentence falls back to "ROM", while the reason number stays 3.
             m.media_noun = nullptr;
             m.rom_loaded = false;
         },
         3, "Select a valid ROM first"},
        // The BIOS reasons come before the media ones.
        {"BIOS invalid and no media",
         [](LauncherModel& m) {
             // Reasons 2 and 3 both hold here, and the lower number wins.
             m.title_uses_bios = true;
             m.rom_loaded = false;
         },
         2, "Select a valid BIOS first."},
    };
    for (const Case& c : cases) {
        LauncherModel m = ready_model();
        c.change(m);
        char text[320];
        // The function gives a reason even when nothing stands in the way: the untouched ready
        // model yields 7. Its text is the same as that of reason 3, so the number is what tells
        // the two apart.
        EXPECT_EQ(footer_play_reason(&m, text, sizeof text), c.reason) << c.what;
        EXPECT_STREQ(text, c.text) << c.what;
    }
}

TEST(PlayEnabling, MediaBiosAndJobs) {
    LauncherModel m = ready_model();
    EXPECT_TRUE(launcher_model_can_launch(&m));
    EXPECT_FALSE(launcher_model_bios_blocks_play(&m));
    // Only the chosen BIOS stands in the way: Play stays pressable and raises the prompt.
    m.title_uses_bios = true;
    // A path is chosen but the rest of the model stays zeroed, so the BIOS does not count as
    // valid.
    std::strcpy(m.settings.bios_path, "/bios/scph1001.bin");
    EXPECT_FALSE(launcher_model_can_launch(&m));
    EXPECT_TRUE(launcher_model_bios_blocks_play(&m));
    m.title_uses_bios = false;
    m.disc_status = 2;  // accepted with a warning
    EXPECT_TRUE(launcher_model_can_launch(&m));
    // The status is still 2, which could launch a moment ago, so the refusal comes from the job
    // alone.
    m.job_running = true;
    EXPECT_FALSE(launcher_model_can_launch(&m));
}

// launcher_model_launch_due is not a plain query: on a pending request it moves launch_state on.
// The request sets 1, the first call makes it 2 and answers false, the second makes it 3 and
// answers true. Adding or dropping a call here shifts the expectations after it.
TEST(LaunchRequest, RequestedAnnouncedThenDue) {
    LauncherModel m = ready_model();
    EXPECT_FALSE(launcher_model_launch_due(&m));
    launcher_model_launch_request(&m);
    EXPECT_TRUE(launcher_model_launch_announced(&m));
    EXPECT_FALSE(launcher_model_launch_due(&m));  // 1 -> 2: "Launching..." shows first
    EXPECT_TRUE(launcher_model_launch_due(&m));   // 2 -> 3
    EXPECT_EQ(m.launch_state, 3);
    launcher_model_launch_request(&m);  // ignored unless idle
    EXPECT_EQ(m.launch_state, 3);
    launcher_model_launch_finish(&m, 0);
    EXPECT_FALSE(launcher_model_launch_announced(&m));
    // An outcome already set: the launch is not due.
    launcher_model_launch_request(&m);
    // Called for its step from 1 to 2: the next call would answer true if the outcome were still
    // 0.
    launcher_model_launch_due(&m);
    m.outcome = 2;
    EXPECT_FALSE(launcher_model_launch_due(&m));
}

// The second argument is in seconds: 125 is 2 * 60 + 5, shown as 2:05, with the seconds padded to
// two digits.
TEST(AutomatchLabel, IdleAndQueuedTime) {
    char out[64];
    footer_automatch_label(0, 0, out, sizeof out);
    // The space after \xA1 ends the hex escape; an "A" directly behind it would be read as one
    // more hex digit.
    EXPECT_STREQ(out, "\xE2\x9A\xA1 Automatch");
    footer_automatch_label(1, 125, out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x9A\xA1 Queued 2:05");
    footer_automatch_label(1, 0, out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x9A\xA1 Queued 0:00");
}

// A fake provider: the answers come from the fields; calls are counted.
struct Fake {
    // 1 is success, 0 a failure.
    int commit_result = 1;
    const char* error_text = "";
    // 1 means there is nothing to prepare, 0 that a commit job has to run; another value, such as
    // 9, counts as a failure.
    int prepare_result = 0;
    uint64_t revision = 7;
    bool throw_in_commit = false, throw_plain = false;
    int commits = 0, prepares = 0;
    std::string last_path;
    float reports[3] = {1.5f, -0.2f, std::numeric_limits<float>::quiet_NaN()};
};

// The entries ignore their void* argument and reach the fake through this pointer. It refers to a
// local of the running test, so each test that uses a provider sets it first.
Fake* g_fake = nullptr;

int fake_commit(void*, const char* path) {
    // Counted and recorded before the throws, so a commit that raises still shows which path it
    // was given.
    ++g_fake->commits;
    g_fake->last_path = path;
    // An int carries no message, so the job reports its fixed sentence; the runtime_error below
    // has its own text passed on.
    if (g_fake->throw_plain) throw 5;
    if (g_fake->throw_in_commit) throw std::runtime_error("disk full");
    return g_fake->commit_result;
}
const char* fake_error(void*) { return g_fake->error_text; }
int fake_prepare(void*, const char*, const char*, int) {
    ++g_fake->prepares;
    return g_fake->prepare_result;
}
uint64_t fake_revision(void*) { return g_fake->revision; }

// Async entries are registered against the address of table, so a Provider has to stay where it
// was built while in use.
struct Provider {
    DravikLauncherCModProvider table{};
    Provider(bool async) {
        table.commit = &fake_commit;
        table.error = &fake_error;
        if (async) {
            LauncherModAsyncEntries a{};
            a.preparation_support = 1;
            a.prepare = &fake_prepare;
            a.revision = &fake_revision;
            launcher_mod_register_async(&table, &a);
        }
    }
    // Runs for a provider without async entries too; passing null withdraws whatever was
    // registered for this table.
    ~Provider() { launcher_mod_register_async(&table, nullptr); }
};

TEST(ModCommitJob, ReportsKeepProgressInRangeAndStopAfterCancel) {
    LauncherModCommitJob job;
    struct Case {
        // Values from 0 to 1 are stored as they come; anything outside, NaN included, becomes -1,
        // which unlike NaN can be compared with ==.
        float in, stored;
    } const cases[] = {{0.f, 0.f},   {1.f, 1.f},    {0.25f, 0.25f},
                       {1.5f, -1.f}, {-0.2f, -1.f}, {std::numeric_limits<float>::quiet_NaN(), -1.f}};
    for (const Case& c : cases) {
        EXPECT_EQ(LauncherModCommitJob::report(&job, c.in, "step"), 1);
        float p = 0;
        char text[64];
        job.read_progress(&p, text, sizeof text);
        EXPECT_EQ(p, c.stored) << c.in;
        EXPECT_STREQ(text, "step");
    }
    // The last loop case was NaN, so the -1 and "step" read back below are its traces; the refused
    // report stores neither 0.5 nor "later".
    job.cancel = true;
    EXPECT_EQ(LauncherModCommitJob::report(&job, 0.5f, "later"), 0);
    float p = 0;
    char text[64];
    job.read_progress(&p, text, sizeof text);
    EXPECT_EQ(p, -1.f);  // the previous report stays
    EXPECT_STREQ(text, "step");
}

TEST(ModCommitJob, ThreadResultAndErrorTexts) {
    struct Case {
        int result;
        const char* error;
        bool throws, plain;
        bool ok;
        const char* text;
    } const cases[] = {
        {1, "", false, false, true, ""},
        {0, "", false, false, false, "The mod operation failed."},
        {0, "Package X is broken", false, false, false, "Package X is broken"},
        {1, "", true, false, false, "disk full"},
        {1, "", false, true, false, "The mod operation raised an exception."},
    };
    for (const Case& c : cases) {
        // The fake, the provider and the job are declared in this order so that the job is
        // destroyed first and the fake it calls into last.
        Fake fake;
        fake.commit_result = c.result;
        fake.error_text = c.error;
        fake.throw_in_commit = c.throws;
        fake.throw_plain = c.plain;
        g_fake = &fake;
        Provider provider(false);
        LauncherModCommitJob job;
        // Arming only marks the job as active and pending; the commit runs on the thread that
        // start() creates.
        job.arm(launcher_mod_entries(&provider.table), "/games/demo.cue");
        EXPECT_TRUE(job.active && job.start_pending);
        job.start();
        // The join has to come before the checks: it makes the thread's writes to done, ok and
        // error_text visible here.
        job.thread.join();
        EXPECT_TRUE(job.done);
        EXPECT_EQ(job.ok, c.ok) << c.text;
        EXPECT_STREQ(job.error_text, c.text);
        EXPECT_EQ(fake.last_path, "/games/demo.cue");
    }
}

TEST(ModPreparation, RequestAnswers) {
    Fake fake;
    g_fake = &fake;
    Provider provider(true);
    LauncherModPreparation prep;
    fake.prepare_result = 1;
    EXPECT_EQ(prep.request(&provider.table, "/d.cue", false), 1);
    EXPECT_FALSE(prep.job.active);
    fake.prepare_result = 0;
    // The third argument is kept as launch_after, so the armed job knows that a game is waiting
    // for it.
    EXPECT_EQ(prep.request(&provider.table, "/d.cue", true), 2);
    EXPECT_TRUE(prep.job.active && prep.launch_after);
    // Asked again while the job is armed: failed with an empty message.
    EXPECT_EQ(prep.request(&provider.table, "/d.cue", true), 3);
    EXPECT_STREQ(prep.message, "");
    // No thread was started, so clearing the flag is enough to let the next request get as far as
    // prepare.
    prep.job.active = false;
    fake.prepare_result = 9;
    EXPECT_EQ(prep.request(&provider.table, "/d.cue", false), 3);
    EXPECT_STREQ(prep.message, "The mod operation failed.");
    uint64_t rev = 0;
    EXPECT_TRUE(prep.read_revision(&provider.table, &rev));
    EXPECT_EQ(rev, 7u);
    EXPECT_TRUE(prep.observe(&provider.table, "/d.cue", rev));
    EXPECT_TRUE(prep.observed && !prep.failed);
}

TEST(PlayNow, SynchronousCommitOutcomes) {
    Fake fake;
    g_fake = &fake;
    Provider provider(false);
    LauncherModPreparation prep;
    // launch_play_now finds the preparation through this global. It points at a local, so it is
    // set back to null before the test returns.
    s_launch_commit = &prep;
    LauncherModel m = ready_model();
    m.mod_provider = &provider.table;
    EXPECT_TRUE(launch_play_now(&m));
    EXPECT_EQ(m.outcome, 1);
    EXPECT_EQ(fake.last_path, "/games/demo.cue");

    m = ready_model();
    m.mod_provider = &provider.table;
    fake.commit_result = 0;
    EXPECT_FALSE(launch_play_now(&m));
    EXPECT_EQ(m.outcome, 0);
    // A failed commit keeps the game from starting and moves the player to view 4 with the reason
    // in mods_notice.
    EXPECT_EQ(m.view, 4);
    EXPECT_STREQ(m.mods_notice, "The mod operation failed.");

    // No provider: Play goes ahead at once.
    m = ready_model();
    EXPECT_TRUE(launch_play_now(&m));
    EXPECT_EQ(m.outcome, 1);
    s_launch_commit = nullptr;
}

TEST(PlayNow, PreparationArmsTheJobAndPlaysWhenNothingIsToDo) {
    Fake fake;
    g_fake = &fake;
    Provider provider(true);
    LauncherModPreparation prep;
    s_launch_commit = &prep;
    LauncherModel m = ready_model();
    m.mod_provider = &provider.table;
    fake.prepare_result = 0;
    // True means that the press was taken, not that the game starts: the outcome is still 0 while
    // the job is pending.
    EXPECT_TRUE(launch_play_now(&m));  // the job runs; the game starts when it succeeds
    EXPECT_EQ(m.outcome, 0);
    EXPECT_TRUE(prep.job.active && prep.job.start_pending && prep.launch_after);
    prep.job.active = false;
    prep.job.start_pending = false;
    fake.prepare_result = 1;
    EXPECT_TRUE(launch_play_now(&m));
    EXPECT_EQ(m.outcome, 1);
    // In the running game the commit is synchronous even with preparation on offer.
    m = ready_model();
    m.mod_provider = &provider.table;
    m.in_game = true;
    // launch_play_now returns true on the job path as well, so the count is what shows that the
    // commit ran within the call.
    const int before = fake.commits;
    EXPECT_TRUE(launch_play_now(&m));
    EXPECT_EQ(fake.commits, before + 1);
    s_launch_commit = nullptr;
}

}  // namespace
