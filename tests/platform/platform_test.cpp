/*
 * Runs the platform helpers against the real system: it starts shells, writes and links files in
 * temporary folders, opens libraries and reads thread settings back from the kernel. Many tests
 * walk a table of cases and name the case in the failure text. Tests that change something the
 * whole process shares, such as the umask or an environment variable, put it back themselves.
 * Where the system lacks what a test needs, some tests skip instead of failing.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/input_file.h"
#include "platform/llvmpipe_threads.h"
#include "platform/log.h"
#include "platform/path_utf8.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/thread_priority.h"
#include "platform/toml_guard.h"
#include "platform/x11_errors.h"
#include "platform/zero_pages.h"
#include "test_support.h"

namespace {

// llvmpipe's threads leave out the drawing thread's processor from 4 processors up, and only one
// the program may use; the feeding thread's as well from 6 up.
TEST(LlvmpipeThreads, ProcessorsBesideTheDrawingAndFeedingThreads) {
    // The drawing thread's processor comes first, then the feeding thread's, with -1 for none. An
    // empty result means no list is offered. With 0 to 5 allowed, drawing on 1 and feeding from 3
    // leaves 0, 2, 4 and 5; with only 0 to 4 allowed, 3 stays in. A drawing processor outside the
    // allowed ones gives an empty list, even when the feeder's is inside.
    const struct {
        std::vector<int> allowed;
        int cpu, feeder;
        std::vector<int> want;
    } cases[] = {
        {{0, 1}, 0, -1, {}},
        {{0, 1, 2}, 1, -1, {}},
        {{0, 1, 2, 3}, 2, -1, {0, 1, 3}},
        {{0, 1, 2, 3}, 0, -1, {1, 2, 3}},
        {{1, 3, 5, 7, 9}, 9, -1, {1, 3, 5, 7}},
        {{1, 3, 5, 7}, 4, -1, {}},
        {{0, 1, 2, 3}, -1, -1, {}},
        {{0, 1, 2, 3, 4}, 1, 3, {0, 2, 3, 4}},
        {{0, 1, 2, 3, 4, 5}, 1, 3, {0, 2, 4, 5}},
        {{0, 1, 2, 3, 4, 5}, 1, 1, {0, 2, 3, 4, 5}},
        {{0, 1, 2, 3, 4, 5}, 1, 9, {0, 2, 3, 4, 5}},
        {{0, 1, 2, 3, 4, 5}, 9, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.allowed) + " on " + std::to_string(c.cpu) + " fed from " +
                     std::to_string(c.feeder));
        EXPECT_EQ(platform::llvmpipe_processors_beside(c.allowed, c.cpu, c.feeder), c.want);
    }
}

// Every line reaches its stream whole, with the prefix where one is given, whatever its length.
TEST(Log, LinesKeepTheirPrefixStreamAndWholeText) {
    // Long enough that a line formatted into a small fixed buffer would come out cut.
    const std::string long_text(10000, 'x');
    struct Case {
        // Lambdas without captures give the logging calls one common signature. The last case
        // ignores its argument and formats a number instead.
        void (*write)(const char*);
        bool to_stdout;
        std::string want;
    } cases[] = {
        {[](const char* t) { platform::log_error("%s", t); }, false, "kestrivel: " + long_text + "\n"},
        {[](const char* t) { platform::log_notice("%s", t); }, true, "kestrivel: " + long_text + "\n"},
        {[](const char* t) { platform::log_raw("%s\n", t); }, false, long_text + "\n"},
        {[](const char* t) { platform::log_raw_stdout("%s\n", t); }, true, long_text + "\n"},
        {[](const char*) { platform::log_error("short %d", 7); }, false, "kestrivel: short 7\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        c.write(long_text.c_str());
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.to_stdout ? out : err, c.want);
        // The other stream must stay empty, so a line sent to both would fail here.
        EXPECT_EQ(c.to_stdout ? err : out, "");
    }
}

TEST(Process, ArgumentsArriveUnchangedWithoutAShell) {
    // The printf program repeats its format for each argument and turns the backslash and n into a
    // line break itself. A shell in between would expand $HOME, split at the semicolon and strip
    // the quotes, and a lost empty argument would take the final pair of brackets with it.
    const std::vector<std::string> args = {"printf", "[%s]\\n", "two words", "it's \"quoted\"", "$HOME;*", ""};
    const auto r = platform::run_process(args);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "[two words]\n[it's \"quoted\"]\n[$HOME;*]\n[]\n");
}

TEST(Process, ReportsExitStatusSignalAndStartFailure) {
    // Both streams land in one output by default. Their order is not checked, only that each
    // arrived.
    auto r = platform::run_process({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.output.find("out"), std::string::npos);
    EXPECT_NE(r.output.find("err"), std::string::npos);

    platform::ProcessOptions stdout_only;
    stdout_only.capture_stderr = false;
    r = platform::run_process({"sh", "-c", "echo out; echo err >&2"}, stdout_only);
    EXPECT_EQ(r.output, "out\n");

    // The shell sends the signal to itself, so it ends by a signal and not with an exit code.
    r = platform::run_process({"sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(r.term_signal, SIGTERM);

    // A program that cannot be started is told apart from one that ran and failed, and the error
    // names it.
    r = platform::run_process({"/nonexistent/program"});
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.error.find("/nonexistent/program"), std::string::npos);
}

TEST(Process, WorkingDirEnvironmentAndTimeout) {
    testsupport::TempDir dir;
    platform::ProcessOptions opt;
    opt.working_dir = dir.path().string();
    opt.env = {"KESTRIVEL_TEST_VALUE=a b"};
    auto r = platform::run_process({"sh", "-c", "pwd; echo \"$KESTRIVEL_TEST_VALUE\""}, opt);
    EXPECT_EQ(r.output, dir.path().string() + "\na b\n");

    platform::ProcessOptions slow;
    // The limit is far below the 30 seconds of the sleep. The bound of 10 seconds leaves room for
    // a slow machine and still shows that the sleep was not waited out.
    slow.timeout_ms = 200;
    const uint64_t t0 = platform::mono_ms();
    r = platform::run_process({"sleep", "30"}, slow);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.term_signal, SIGKILL);
    EXPECT_LT(platform::mono_ms() - t0, 10'000u);
}

// The processor-time limit counts what the child's group ran, not the time it waited: a sleep
// outlasts it, and a group whose grandchild spins is ended, the grandchild with it.
TEST(Process, AProcessorTimeLimitCountsTheGroupsRunningTime) {
    platform::ProcessOptions cpu;
    cpu.cpu_timeout_ms = 300;
    // The limit on elapsed time is only a backstop here, far above what either run should need.
    cpu.timeout_ms = 60000;
    // One second of sleep is longer than the 300 ms limit but uses hardly any processor time.
    auto r = platform::run_process({"sleep", "1"}, cpu);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);

    testsupport::TempDir dir;
    const std::string pid_file = (dir / "spinner").string();
    const uint64_t t0 = platform::mono_ms();
    // The outer shell starts the spinning one in the background, writes down its process number
    // and waits. It uses next to no time itself, so the limit is reached only if the grandchild is
    // counted.
    r = platform::run_process({"sh", "-c", "sh -c 'while :; do :; done' & echo $! > " + pid_file + "; wait"}, cpu);
    EXPECT_TRUE(r.timed_out);
    EXPECT_TRUE(r.out_of_cpu);
    // Staying under 50 seconds shows that the processor limit ended the run, not the elapsed limit
    // of 60.
    EXPECT_LT(platform::mono_ms() - t0, 50'000u);
    const std::string spinner = testsupport::read_text(pid_file);
    const auto ps = platform::run_process({"ps", "-o", "stat=", "-p", spinner.substr(0, spinner.find('\n'))});
    // No output means the process is gone, and Z means it has ended but has not been reaped yet.
    // Either will do here.
    EXPECT_TRUE(ps.output.empty() || ps.output[0] == 'Z') << "the spinner still runs: " << ps.output;
}

// A grandchild whose parent ended before it did still counts once it ended itself: three such
// orphans, one after the other, each spinning for about two thirds of the limit, end the group
// together, though none reached the limit alone; and none is left unreaped.
TEST(Process, AProcessorTimeLimitCountsOrphansThatEndedBeforeTheChild) {
    // How many turns of the shell's loop take about 200 ms of processor time here.
    const auto spin = [](unsigned long turns) {
        // The loop uses only what the shell has built in, so its time is spent in one process.
        return "i=0; while [ $i -lt " + std::to_string(turns) + " ]; do i=$((i+1)); done";
    };
    // The kernel adds a child to this total only once it has ended and been waited for, so the
    // difference across one run is the time that run used.
    const auto children_ms = [] {
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        return uint64_t(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000u +
               uint64_t(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000u;
    };
    const uint64_t before = children_ms();
    ASSERT_EQ(platform::run_process({"sh", "-c", spin(200000)}).exit_code, 0);
    // A run too short to measure would give 0, and the next line divides by this.
    const uint64_t sample_ms = std::max<uint64_t>(children_ms() - before, 1);
    // Scales the sample to 200 ms. If 200000 turns took 100 ms, 400000 are used; if they took 500
    // ms, 80000 are.
    const unsigned long turns = 200000ul * 200u / sample_ms;

    testsupport::TempDir dir;
    const std::string done = (dir / "done").string();
    // Each orphan starts from a subshell that ends at once; the child waits for its mark, then
    // outlives it by more than the second the count is read in.
    std::string script;
    // The parentheses make a subshell that puts the orphan in the background and ends. The inner
    // quotes leave $$ to the orphan's own shell, so its file holds the orphan's process number.
    // The wait for a file with content makes the orphans run one after another.
    for (int k = 0; k < 3; ++k)
        script += "(sh -c '" + spin(turns) + "; echo $$ > " + done + std::to_string(k) + "' &); while [ ! -s " + done +
                  std::to_string(k) + " ]; do sleep 0.05; done; ";
    script += "sleep 2.5";
    platform::ProcessOptions cpu;
    cpu.cpu_timeout_ms = 300;
    cpu.timeout_ms = 120000;
    const platform::ProcessResult r = platform::run_process({"sh", "-c", script}, cpu);
    // Three times about 200 ms passes the limit of 300 ms, which one orphan alone stays below.
    EXPECT_TRUE(r.out_of_cpu) << "each orphan took about " << sample_ms << " ms";
    // Nor is any of them left a zombie for whatever took it over.
    for (int k = 0; k < 3; ++k) {
        const std::string pid = testsupport::read_text(done + std::to_string(k));
        const auto ps = platform::run_process({"ps", "-o", "stat=", "-p", pid.substr(0, pid.find('\n'))});
        // Unlike the spinner in the test before, a Z is a failure here: the output must be empty,
        // so the orphan has to be reaped as well.
        EXPECT_EQ(ps.output, "") << "orphan " << k;
    }
}

// xvfb-run removes its folder only when it ends by itself; killed on a time limit it leaves it where
// the helper put it, in the test's own folder, while the command still sees the run's TMPDIR.
TEST(Process, XvfbRunKilledOnItsTimeLimitLeavesTheRunTemporaryFolderEmpty) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    testsupport::TempDir run_tmp, own;
    // Puts TMPDIR back when the test ends, so it must be set up before the variable is changed.
    testsupport::EnvRestore restore({"TMPDIR"});
    setenv("TMPDIR", run_tmp.path().c_str(), 1);
    const std::filesystem::path seen = own / "seen";
    platform::ProcessOptions o;
    // The limit has to leave the X server time to start and the command time to write its file,
    // and still fall well inside the 30 seconds of sleep.
    o.timeout_ms = 4000;
    const auto r = platform::run_process(
        testsupport::xvfb_run(
            own.path(), "-screen 0 320x240x24",
            {"sh", "-c", "echo \"$TMPDIR\" > " + testsupport::shell_quote(seen.string()) + "; sleep 30"}),
        o);
    EXPECT_TRUE(r.timed_out) << r.output;
    // Without this file the later checks would say nothing, because a command that did not run
    // leaves the folder empty too.
    ASSERT_TRUE(std::filesystem::exists(seen)) << "the command never ran under the X server\n" << r.output;
    EXPECT_EQ(testsupport::read_text(seen), run_tmp.path().string() + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(run_tmp.path()));
    // Finding the folder in the test's own place shows that it was really made and left behind.
    // Otherwise an empty run folder could just mean that none was created.
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(own.path()))
        kept |= e.path().filename().string().rfind("xvfb-run.", 0) == 0;
    EXPECT_TRUE(kept) << "xvfb-run's own folder is not in the test's folder";
}

// A static block and an anonymous mapping, written all over, read zero again after zero_pages
// over an unaligned part of them, and the bytes beside that part keep their value: the pages
// given back and the partial pages at both ends.
uint8_t s_zero_block[64 * 4096 + 64];

TEST(ZeroPages, ClearsExactlyTheRangeOfWrittenBlocks) {
    const size_t map_bytes = 40 * 4096;
    auto* mapped =
        static_cast<uint8_t*>(mmap(nullptr, map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapped, MAP_FAILED);
    // The mapping starts on a page boundary, so with pages of 4096 bytes its case clears the last
    // byte of page 0, pages 1 to 30 whole, and the first byte of page 31. The length of 0 must
    // change nothing.
    struct Case {
        uint8_t* block;
        size_t size, at, length;
    } cases[] = {
        {s_zero_block, sizeof s_zero_block, 0, sizeof s_zero_block},
        {s_zero_block, sizeof s_zero_block, 17, 20 * 4096 + 5},
        {s_zero_block, sizeof s_zero_block, 4096, 4 * 4096},
        {s_zero_block, sizeof s_zero_block, 3, 2 * 4096},  // too short to give pages back
        {s_zero_block, sizeof s_zero_block, 100, 0},
        {mapped, map_bytes, 4095, 30 * 4096 + 2},
    };
    for (const Case& c : cases) {
        // Refilled for every case, since the cases share a block and zeros left by one would hide
        // a miss in the next.
        memset(c.block, 0xA5, c.size);
        platform::zero_pages(c.block + c.at, c.length);
        size_t wrong = 0;
        // A byte should be zero inside the range and 0xA5 outside it. Mismatches are summed so
        // that a broken range gives one failure and not one for each byte.
        for (size_t i = 0; i < c.size; ++i) wrong += c.block[i] != (i >= c.at && i < c.at + c.length ? 0 : 0xA5);
        EXPECT_EQ(wrong, 0u) << "at " << c.at << ", " << c.length << " bytes";
    }
    munmap(mapped, map_bytes);
}

TEST(Clock, MonotonicSleepAndDeadline) {
    const uint64_t a = platform::mono_ns();
    // A sleep of nothing must simply return.
    platform::sleep_micros(0);
    platform::sleep_micros(2000);
    const uint64_t b = platform::mono_ns();
    // The 2000 microseconds are 2,000,000 nanoseconds. There is no upper bound, since the
    // scheduler may wake the thread late.
    EXPECT_GE(b - a, 2'000'000u);
    EXPECT_EQ(platform::wait_until_ns(b - 1), 0u);  // a deadline in the past returns at once
    const uint64_t deadline = platform::mono_ns() + 3'000'000;
    platform::wait_until_ns(deadline);
    EXPECT_GE(platform::mono_ns(), deadline);
}

TEST(Clock, SleepUntilADeadlineWakesAtOrAfterIt) {
    const uint64_t deadline = platform::mono_ns() + 2'000'000;
    // The value returned is compared with the deadline itself, so it must be a time at or after
    // it.
    EXPECT_GE(platform::sleep_until_ns(deadline), deadline);
    const uint64_t past = platform::mono_ns() - 1;
    // A deadline already past still gives back a time no earlier than the deadline.
    EXPECT_GE(platform::sleep_until_ns(past), past);
}

TEST(DynamicLibrary, LoadsSymbolsAndReportsErrors) {
    platform::DynamicLibrary lib;
    std::string error;
    // The same object is opened again below, so a failed open must leave it usable.
    EXPECT_FALSE(lib.open("/nonexistent/libnothing.so", error));
    EXPECT_NE(error.find("libnothing"), std::string::npos);

    ASSERT_TRUE(lib.open("libm.so.6", error)) << error;
    using CosFn = double (*)(double);
    auto cosine = reinterpret_cast<CosFn>(lib.symbol("cos", error));
    ASSERT_NE(cosine, nullptr) << error;
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    // A missing symbol gives null and fills the error, while the library stays open.
    EXPECT_EQ(lib.symbol("no_such_symbol_here", error), nullptr);
    EXPECT_FALSE(error.empty());

    // The move hands the library over: the source must report closed, or two objects would both
    // hold it.
    platform::DynamicLibrary moved = std::move(lib);
    EXPECT_FALSE(lib.is_open());
    EXPECT_TRUE(moved.is_open());
}

// A feature's library opened on first use: its entry points filled, or the library or entry point
// that is missing named on stderr and every entry left null.
TEST(DynamicLibrary, SystemLibraryOpenedForAFeature) {
    using CosFn = double (*)(double);
    CosFn cosine = nullptr, sine = nullptr, missing = nullptr;
    // Each entry pairs a name with the address of the caller's function pointer, which the call
    // fills in.
    const platform::LibraryEntry found[] = {{"cos", reinterpret_cast<void**>(&cosine)},
                                            {"sin", reinterpret_cast<void**>(&sine)}};
    ASSERT_TRUE(platform::open_system_library("libm.so.6", "trigonometry", found, std::size(found)));
    ASSERT_NE(cosine, nullptr);
    ASSERT_NE(sine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_DOUBLE_EQ(sine(0.0), 0.0);

    const struct {
        const char* file;
        const char* said;
    } cases[] = {
        {"libkestrivel-nothing.so.0",
         "kestrivel: trigonometry is unavailable: cannot load libkestrivel-nothing.so.0 (libkestrivel-nothing.so.0: "},
        {"libm.so.6", "kestrivel: trigonometry is unavailable: libm.so.6 has no no_such_entry_point ("},
    };
    for (const auto& c : cases) {
        // Cleared first, because the successful call above left them set. In the second case cos
        // is listed before the missing name and sin after it, so both stay null only if nothing
        // found on the way is kept.
        cosine = sine = missing = nullptr;
        const platform::LibraryEntry entries[] = {{"cos", reinterpret_cast<void**>(&cosine)},
                                                  {"no_such_entry_point", reinterpret_cast<void**>(&missing)},
                                                  {"sin", reinterpret_cast<void**>(&sine)}};
        testing::internal::CaptureStderr();
        EXPECT_FALSE(platform::open_system_library(c.file, "trigonometry", entries, std::size(entries)));
        const std::string said = testing::internal::GetCapturedStderr();
        // Only the beginning is compared, since the text in the brackets comes from the system's
        // loader.
        EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
        EXPECT_EQ(said.back(), '\n');
        EXPECT_EQ(cosine, nullptr) << c.file;
        EXPECT_EQ(sine, nullptr) << c.file;
    }
}

TEST(AtomicWrite, ReplacesWholeFileKeepsModeAndLeavesNoTemporary) {
    testsupport::TempDir dir;
    const auto target = dir / "settings.toml";
    // The old text is longer than the new, so writing over it in place without cutting the file
    // would leave a tail.
    testsupport::write_text(target, "old contents that are longer");
    // A mode that a newly created file would hardly get by itself, so finding it later shows it
    // was carried over from the old file.
    chmod(target.c_str(), 0640);
    std::string error = "untouched";
    ASSERT_TRUE(psx::atomic_write_file(target, "new", &error));
    // Success does not write to the error text; a caller must go by the return value.
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(testsupport::read_text(target), "new");
    struct stat st;
    stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Empty content still makes a file, and the error pointer may be null.
    ASSERT_TRUE(psx::atomic_write_file(dir / "empty.bin", "", nullptr));
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.bin"), 0u);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);  // no temporary left behind
}

// A file holding a secret is its owner's alone from its creation on, whatever the file it replaces
// allowed.
TEST(AtomicWrite, PrivateFilesAreTheOwnersOnly) {
    testsupport::TempDir dir;
    // With no mask, any wider mode the writer asked for would show in full in the checks below.
    const mode_t old_mask = umask(0);
    const auto shared = dir / "shared.txt", fresh = dir / "fresh.txt";
    testsupport::write_text(shared, "room");
    chmod(shared.c_str(), 0666);
    std::string error;
    EXPECT_TRUE(platform::atomic_write_private_file(shared.string(), "room\npassword\n", error)) << error;
    EXPECT_TRUE(platform::atomic_write_private_file(fresh.string(), "secret\n", error)) << error;
    // The mask belongs to the whole process, so it is put back before the checks, where a failed
    // ASSERT could leave the test early.
    umask(old_mask);
    for (const auto& path : {shared, fresh}) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        // The replaced file had 0666 and the other did not exist, yet both must end readable and
        // writable by the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    EXPECT_EQ(testsupport::read_text(shared), "room\npassword\n");
}

TEST(AtomicWrite, FailuresGiveFixedTextsAndKeepTheOldTarget) {
    testsupport::TempDir dir;
    std::string error;
    // Joining an empty name leaves a path ending in a separator, which has no filename.
    EXPECT_FALSE(psx::atomic_write_file(dir.path() / "", "x", &error));
    EXPECT_EQ(error, "destination has no filename");
    // The temporary file goes beside the target, so a missing folder already fails at that first
    // step.
    EXPECT_FALSE(psx::atomic_write_file(dir / "missing/x.toml", "x", &error));
    EXPECT_EQ(error, "temporary write failed");
    // A folder in the target's place cannot be replaced by a file.
    std::filesystem::create_directory(dir / "taken");
    testsupport::write_text(dir / "taken" / "keep", "k");
    EXPECT_FALSE(psx::atomic_write_file(dir / "taken", "x", &error));
    EXPECT_EQ(error, "atomic replace failed");
    EXPECT_EQ(testsupport::read_text(dir / "taken" / "keep"), "k");
    // When the replacement fails, the temporary file that was already written must be cleared
    // away.
    EXPECT_FALSE(std::filesystem::exists(platform::temp_file_name((dir / "taken").string())));

    // This variant puts the path in front of the same fixed text.
    EXPECT_FALSE(platform::atomic_write_file((dir / "missing/y.toml").string(), "x", error));
    EXPECT_EQ(error, (dir / "missing/y.toml").string() + ": temporary write failed");
}

TEST(AtomicWrite, LinksAreReplacedNeverFollowed) {
    testsupport::TempDir dir;
    testsupport::write_text(dir / "victim", "precious");
    chmod((dir / "victim").c_str(), 0600);
    // A link at the target becomes the new file; the file it pointed at is untouched.
    std::filesystem::create_symlink(dir / "victim", dir / "shot.png");
    // Opening the target for writing would follow the link and overwrite the other file; replacing
    // the name does not.
    ASSERT_TRUE(psx::atomic_write_file(dir / "shot.png", "picture", nullptr));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "shot.png"));
    EXPECT_EQ(testsupport::read_text(dir / "shot.png"), "picture");
    EXPECT_EQ(testsupport::read_text(dir / "victim"), "precious");
    // So is a link planted at the temporary name.
    const std::string tmp = platform::temp_file_name((dir / "card.bin").string());
    std::filesystem::create_symlink(dir / "victim", tmp);
    // The write must succeed in spite of the link, so the link is removed and not treated as an
    // error.
    ASSERT_TRUE(psx::atomic_write_file(dir / "card.bin", "card", nullptr));
    EXPECT_EQ(testsupport::read_text(dir / "card.bin"), "card");
    EXPECT_EQ(testsupport::read_text(dir / "victim"), "precious");
    EXPECT_FALSE(std::filesystem::exists(tmp));
    struct stat st;
    ASSERT_EQ(stat((dir / "victim").c_str(), &st), 0);
    // The mode is checked as well as the content, because a change of mode made through the link
    // would leave the text intact.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A new file is published whole or not at all, and never over a file or through a planted link.
TEST(AtomicWrite, NewFilesNeverReplaceAnything) {
    testsupport::TempDir dir;
    // Here the caller chooses the temporary name and passes it along with the target.
    const auto temp = dir / "dump.png.partial";
    EXPECT_EQ(psx::atomic_create_file(dir / "dump.png", temp, "picture"), psx::NewFileResult::written);
    EXPECT_EQ(testsupport::read_text(dir / "dump.png"), "picture");
    // The name is taken now, so the result says so, the first content stays and the temporary file
    // is cleared away.
    EXPECT_EQ(psx::atomic_create_file(dir / "dump.png", temp, "other"), psx::NewFileResult::exists);
    EXPECT_EQ(testsupport::read_text(dir / "dump.png"), "picture");
    EXPECT_FALSE(std::filesystem::exists(temp));

    testsupport::write_text(dir / "victim", "precious");
    std::filesystem::create_symlink(dir / "victim", temp);
    // A link at the temporary name makes the creation fail, whereas the replacing write in the
    // test before removes such a link and goes on.
    EXPECT_EQ(psx::atomic_create_file(dir / "new.png", temp, "x"), psx::NewFileResult::temp_failed);
    EXPECT_EQ(testsupport::read_text(dir / "victim"), "precious");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.png"));
    EXPECT_EQ(psx::atomic_create_file(dir / "missing" / "a.png", dir / "missing" / "a.tmp", "x"),
              psx::NewFileResult::temp_failed);
}

TEST(AtomicWrite, StaleTemporaryFilesOfEndedProcessesAreRemoved) {
    testsupport::TempDir dir;
    const pid_t gone = fork();
    // The child leaves through _exit, so it runs none of the exit handlers it inherited from the
    // test program.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // The child has to be reaped first, because until then its number still belongs to a process.
    waitpid(gone, nullptr, 0);
    // The parent process serves as a writer that is still running and is not this test.
    const std::string dead = std::to_string(gone), live = std::to_string(getppid());
    // A name counts as ours when something stands before .kestrivel-, then a process number
    // follows, perhaps a dash and a second number, and .tmp ends it. With the number of an ended
    // process the file is removed. A letter in place of the second number, no process number or
    // another ending keeps it.
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {"card1.mcd.kestrivel-" + dead + "-0.tmp", true},
        {"shot.png.kestrivel-" + dead + ".tmp", true},
        {"settings.toml.kestrivel-" + dead + ".tmp", true},
        {"state_80010000_slot01.pst.kestrivel-" + dead + ".tmp", true},
        {"card1.mcd.kestrivel-" + live + "-3.tmp", false},  // its writer still runs
        {"shot.png.kestrivel-" + live + ".tmp", false},
        {"shot.png.tmp", false},  // names that are not ours, though a program of ours once wrote them
        {"shot.png." + dead + ".tmp", false},
        {"movie.mkv." + dead + ".tmp", false},
        {"notes.txt.tmp." + dead + ".2", false},
        {".kestrivel-" + dead + ".tmp", false},
        {"card1.mcd.kestrivel-" + dead + "-x.tmp", false},
        {"card1.mcd.kestrivel-.tmp", false},
        {"notes.kestrivel-" + dead + ".txt", false},
        {"card1.mcd", false},
    };
    for (const Case& c : cases) testsupport::write_text(dir / c.name, "x");
    // The name fits and the process has ended, but a folder is not a temporary file and must stay.
    // The link on the next line is kept for the same reason.
    std::filesystem::create_directory(dir / ("folder.kestrivel-" + dead + ".tmp"));
    std::filesystem::create_symlink(dir / "card1.mcd", dir / ("link.kestrivel-" + dead + ".tmp"));
    // Four is the number of cases marked for removal, so neither the folder nor the link is
    // counted.
    EXPECT_EQ(platform::remove_stale_temp_files(dir.path().string()), 4);
    for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::exists(dir / ("folder.kestrivel-" + dead + ".tmp")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ("link.kestrivel-" + dead + ".tmp")));
    EXPECT_EQ(platform::temp_file_name("/x/a.png"), "/x/a.png.kestrivel-" + std::to_string(getpid()) + ".tmp");
    // A second argument adds its number after the process number, which keeps apart several
    // temporary files of one process for the same target.
    EXPECT_EQ(platform::temp_file_name("a", 7), "a.kestrivel-" + std::to_string(getpid()) + "-7.tmp");
    // A missing folder means nothing to remove, not an error.
    EXPECT_EQ(platform::remove_stale_temp_files((dir / "missing").string()), 0);
}

TEST(InputFile, OnlyRegularFilesAreReadAndNothingBlocks) {
    testsupport::TempDir dir;
    testsupport::write_text(dir / "plain", "0123456789");
    std::filesystem::create_symlink(dir / "plain", dir / "link");
    // A link is accepted or refused by what it leads to: the one to a plain file is read, this one
    // to a device is not.
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    std::filesystem::create_directory(dir / "folder");
    // Nobody writes to this FIFO, so opening it for reading in the ordinary way would hang the
    // test.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir / "sock").c_str());
    // Binding is what creates the socket's file in the folder.
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    struct Case {
        const char* name;
        std::string refusal;
    } cases[] = {
        {"plain", ""},
        {"link", ""},
        {"zero", "is a character device, not a regular file"},
        {"folder", "Is a directory"},
        {"fifo", "is a FIFO, not a regular file"},
        {"sock", "is a socket, not a regular file"},
        {"missing", "does not exist"},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string();
        EXPECT_EQ(platform::input_file_refusal(path), c.refusal) << c.name;
        // The text starts with old content to show that a refused read empties it.
        std::string text = "stale", error;
        const bool ok = platform::read_input_file(path, 100, text, error);
        EXPECT_EQ(ok, c.refusal.empty()) << c.name;
        EXPECT_EQ(text, ok ? "0123456789" : "") << c.name;
        if (!ok) {
            // The reading function gives the same reason as the check alone, with the path in
            // front.
            EXPECT_EQ(error, path + ": " + c.refusal);
        }
    }
    close(sock);
}

TEST(InputFile, LongFilesAreCutOrRefused) {
    testsupport::TempDir dir;
    const std::string path = (dir / "long").string();
    testsupport::write_text(path, std::string(200000, 'x'));
    std::string text, error;
    // The file is one byte over the limit. Without the last argument that is a refusal, and no
    // part of the text is handed over.
    EXPECT_FALSE(platform::read_input_file(path, 199999, text, error));
    EXPECT_EQ(error, path + ": is larger than 199999 bytes");
    EXPECT_TRUE(text.empty());
    bool more = false;
    // With the last argument the text is cut at the limit instead, and the flag tells that more
    // was there.
    ASSERT_TRUE(platform::read_input_file(path, 70000, text, error, &more));
    EXPECT_TRUE(more);
    EXPECT_EQ(text.size(), 70000u);
    // A file of exactly the limit is whole. The flag is still true from the call before, so it
    // must be set to false and not just left alone.
    ASSERT_TRUE(platform::read_input_file(path, 200000, text, error, &more));
    EXPECT_FALSE(more);
    EXPECT_EQ(text.size(), 200000u);
}

TEST(TomlGuard, RefusesDeepLongAndLargeTextByLine) {
    auto repeat = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    std::string dotted = "k";
    // Makes a key of 71 parts, past the limit of 64.
    for (int i = 0; i < 70; ++i) dotted += ".k";
    const std::string tail = " (the limit for a TOML file)";
    const std::string deeper = "f.toml: nesting deeper than 64 levels at line ";
    struct Case {
        const char* what;
        std::string text;
        std::string refusal;
    } cases[] = {
        {"settings", "[video]\nrenderer = \"software\" # [[[[\nfov = 1.5\n", ""},
        {"63 arrays under one key", "a = " + repeat("[", 63) + repeat("]", 63) + "\n", ""},
        {"64 arrays under one key", "\n\na = " + repeat("[", 64) + repeat("]", 64), deeper + "3" + tail},
        {"inline tables", "x = 1\n" + repeat("{a = ", 70) + "1" + repeat("}", 70), deeper + "2" + tail},
        {"arrays of inline tables", "a = " + repeat("[{b = ", 40), deeper + "1" + tail},
        {"dotted key", dotted + " = 1\n", deeper + "1" + tail},
        {"table header", "\n[" + dotted + "]\n", deeper + "2" + tail},
        {"brackets in strings and comments",
         "a = \"" + repeat("[", 100) + "\"\nb = '''\n" + repeat("{", 100) + "\n'''\n# " + repeat("[", 100) +
             "\nc = \"\\\"[[\"\nd = \"\"\"\\\n" + repeat("[", 100) + "\"\"\"\n",
         ""},
        {"dots in values", "b = 1979-05-27T07:32:00.999\nc = [" + repeat("1.0, ", 200) + "]\n", ""},
        {"long line", "a = 1\nb = \"" + std::string(4096, 'x') + "\"\n",
         "f.toml: line 2 is longer than 4096 bytes" + tail},
        {"long line in a multi-line string", "a = \"\"\"\nx\n" + std::string(5000, 'x') + "\n\"\"\"\n",
         "f.toml: line 3 is longer than 4096 bytes" + tail},
        {"line at the limit", std::string(4096, '#'), ""},
        {"too large", repeat(std::string(99, '#') + "\n", 2700),
         "f.toml: larger than 262144 bytes at line 2622" + tail},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::toml_text_refusal(c.text, "f.toml"), c.refusal) << c.what;
}

TEST(ThreadPriority, LowersOnlyTheCallingThreadOneStep) {
    // On Linux the nice level belongs to each thread, and 0 stands for the calling one.
    const int process_nice = getpriority(PRIO_PROCESS, 0);
    int before = 0, after = 0;
    std::thread worker([&] {
        // Given a thread number, the call reads that thread's level. It is read inside the worker,
        // since the thread must still exist.
        before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        platform::lower_current_thread_priority();
        after = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    worker.join();
    // At 19 there is no lower step to take, so the comparison below could not hold.
    if (before >= 19) GTEST_SKIP() << "already at the lowest priority";
    EXPECT_EQ(after, before + 1);
    // The main thread's level must be as it was, or the change reached beyond the worker.
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), process_nice);
}

// The short slice is the calling thread's alone and keeps its nice level; the kernel shows a thread's
// slice in its sched file (Linux 6.12 and later).
TEST(ThreadPriority, AShortSliceIsTheCallingThreadsAlone) {
    // Returns what follows the colon on the slice line, or an empty string when the kernel prints
    // no such line. Only 40 characters are kept, enough for the number.
    const auto slice_of = [](const std::string& sched) {
        const std::string text = testsupport::read_text(sched);
        const size_t at = text.find("se.slice");
        return at == std::string::npos ? std::string() : text.substr(text.find(':', at) + 1, 40);
    };
    // The path leads to whichever thread opens it, so the worker has to read its own file itself.
    const std::string process_slice = slice_of("/proc/thread-self/sched");
    if (process_slice.empty()) GTEST_SKIP() << "the kernel shows no slice";
    bool took = false;
    std::string slice;
    int before = 0, after = 0;
    std::thread worker([&] {
        before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        // The request is in microseconds and the kernel's file shows nanoseconds, so 500 must read
        // back as 500000.
        took = platform::request_short_slice_current_thread(500);
        after = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        slice = slice_of("/proc/thread-self/sched");
    });
    worker.join();
    ASSERT_TRUE(took);
    EXPECT_EQ(std::stoull(slice), 500000u) << slice;
    EXPECT_EQ(after, before);
    EXPECT_EQ(slice_of("/proc/thread-self/sched"), process_slice);
}

TEST(PathUtf8, PassesUtf8AndRefusesOtherBytes) {
    EXPECT_EQ(psx_path::utf8(std::filesystem::path("/tmp/caf\xc3\xa9/a.png")), "/tmp/caf\xc3\xa9/a.png");
    try {
        // The byte 0xff occurs nowhere in valid UTF-8, so this path cannot be converted.
        psx_path::utf8(std::filesystem::path("/tmp/bad\xff.png"));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // The message spells the bad byte as a backslash, x and two digits, which keeps the
        // message itself valid text.
        EXPECT_EQ(std::string(e.what()), "path is not valid UTF-8: /tmp/bad\\xff.png");
    }
}

TEST(TextJsonQuote, EscapesQuotesBackslashesAndControlBytesOnly) {
    using namespace std::string_literals;
    // A tab becomes its numeric escape and not the short form. The byte 0x7f and bytes above it
    // pass unchanged, and a zero byte inside the text is escaped without ending it.
    const struct {
        std::string in, want;
    } cases[] = {
        {"", R"("")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {"tab\tnl\n\x1f", R"("tab\u0009nl\u000a\u001f")"},
        {"caf\xc3\xa9 \x7f", "\"caf\xc3\xa9 \x7f\""},
        {"a\0b"s, R"("a\u0000b")"},
    };
    for (const auto& c : cases) {
        // The quoted text is added to what the string already holds, so the beginning must
        // survive.
        std::string out = "x:";
        platform::text_json_quote(out, std::string_view(c.in));
        EXPECT_EQ(out, "x:" + c.want) << c.in;
    }
    std::string out;
    // A plain literal is measured up to its first zero byte, so only the letter before it is
    // quoted here.
    platform::text_json_quote(out, "a\0b");
    EXPECT_EQ(out, R"("a")");
}

// Only the errors a destroyed window leaves behind are taken as "gone"; the others (a request the
// program got wrong) are reported. The codes are X11's core error numbers.
TEST(X11Errors, OnlyMissingWindowsAndDrawablesMeanGone) {
    using platform::XErrorAction;
    // Codes 3 and 9 alone mean that the window has gone. An extension's code, above the core
    // numbers, is reported like the other errors.
    const struct {
        int code;
        XErrorAction want;
    } cases[] = {
        {3, XErrorAction::WindowGone},  // BadWindow
        {9, XErrorAction::WindowGone},  // BadDrawable
        {2, XErrorAction::Report},      // BadValue
        {4, XErrorAction::Report},      // BadPixmap
        {8, XErrorAction::Report},      // BadMatch
        {10, XErrorAction::Report},     // BadAccess
        {11, XErrorAction::Report},     // BadAlloc
        {13, XErrorAction::Report},     // BadGC
        {170, XErrorAction::Report},    // an extension's error
    };
    for (const auto& c : cases) EXPECT_EQ(platform::x11_error_action(c.code), c.want) << c.code;
    EXPECT_FALSE(platform::x11_window_gone(0));
}

}  // namespace
