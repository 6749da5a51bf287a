#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/process.h"
#include "test_support.h"

namespace {

TEST(Process, ArgumentsArriveUnchangedWithoutAShell) {
    const std::vector<std::string> args = {"printf", "[%s]\\n", "two words", "it's \"quoted\"", "$HOME;*", ""};
    const auto r = platform::run_process(args);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "[two words]\n[it's \"quoted\"]\n[$HOME;*]\n[]\n");
}

TEST(Process, ReportsExitStatusSignalAndStartFailure) {
    auto r = platform::run_process({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.output.find("out"), std::string::npos);
    EXPECT_NE(r.output.find("err"), std::string::npos);

    platform::ProcessOptions stdout_only;
    stdout_only.capture_stderr = false;
    r = platform::run_process({"sh", "-c", "echo out; echo err >&2"}, stdout_only);
    EXPECT_EQ(r.output, "out\n");

    r = platform::run_process({"sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(r.term_signal, SIGTERM);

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
    slow.timeout_ms = 200;
    const uint64_t t0 = platform::mono_ms();
    r = platform::run_process({"sleep", "30"}, slow);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.term_signal, SIGKILL);
    EXPECT_LT(platform::mono_ms() - t0, 10'000u);
}

TEST(Clock, MonotonicSleepAndDeadline) {
    const uint64_t a = platform::mono_ns();
    platform::sleep_micros(0);
    platform::sleep_micros(2000);
    const uint64_t b = platform::mono_ns();
    EXPECT_GE(b - a, 2'000'000u);
    EXPECT_EQ(platform::wait_until_ns(b - 1), 0u);  // a deadline in the past returns at once
    const uint64_t deadline = platform::mono_ns() + 3'000'000;
    platform::wait_until_ns(deadline);
    EXPECT_GE(platform::mono_ns(), deadline);
}

TEST(DynamicLibrary, LoadsSymbolsAndReportsErrors) {
    platform::DynamicLibrary lib;
    std::string error;
    EXPECT_FALSE(lib.open("/nonexistent/libnothing.so", error));
    EXPECT_NE(error.find("libnothing"), std::string::npos);

    ASSERT_TRUE(lib.open("libm.so.6", error)) << error;
    using CosFn = double (*)(double);
    auto cosine = reinterpret_cast<CosFn>(lib.symbol("cos", error));
    ASSERT_NE(cosine, nullptr) << error;
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(lib.symbol("no_such_symbol_here", error), nullptr);
    EXPECT_FALSE(error.empty());

    platform::DynamicLibrary moved = std::move(lib);
    EXPECT_FALSE(lib.is_open());
    EXPECT_TRUE(moved.is_open());
}

TEST(AtomicWrite, ReplacesWholeFileKeepsModeAndLeavesNoTemporary) {
    testsupport::TempDir dir;
    const auto target = dir / "settings.toml";
    testsupport::write_text(target, "old contents that are longer");
    chmod(target.c_str(), 0640);
    std::string error = "untouched";
    ASSERT_TRUE(psx::atomic_write_file(target, "new", &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(testsupport::read_text(target), "new");
    struct stat st;
    stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_TRUE(psx::atomic_write_file(dir / "empty.bin", "", nullptr));
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.bin"), 0u);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);  // no temporary left behind
}

TEST(AtomicWrite, FailuresGiveFixedTextsAndKeepTheOldTarget) {
    testsupport::TempDir dir;
    std::string error;
    EXPECT_FALSE(psx::atomic_write_file(dir.path() / "", "x", &error));
    EXPECT_EQ(error, "destination has no filename");
    EXPECT_FALSE(psx::atomic_write_file(dir / "missing/x.toml", "x", &error));
    EXPECT_EQ(error, "temporary write failed");
    // A folder in the target's place cannot be replaced by a file.
    std::filesystem::create_directory(dir / "taken");
    testsupport::write_text(dir / "taken" / "keep", "k");
    EXPECT_FALSE(psx::atomic_write_file(dir / "taken", "x", &error));
    EXPECT_EQ(error, "atomic replace failed");
    EXPECT_EQ(testsupport::read_text(dir / "taken" / "keep"), "k");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ("taken." + std::to_string(getpid()) + ".tmp")));

    EXPECT_FALSE(platform::atomic_write_file((dir / "missing/y.toml").string(), "x", error));
    EXPECT_EQ(error, (dir / "missing/y.toml").string() + ": temporary write failed");
}

}  // namespace
