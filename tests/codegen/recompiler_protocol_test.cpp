// The recompiler's line protocol: string values, the progress fraction, the lines that drive the
// progress callback, the sentence that explains a failed run, and the prepare run's stdout lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_state.h"
#include "setup_host_fixture.h"

namespace fs = std::filesystem;

// Feeds sample output to the readers of the recompiler's protocol, mostly from tables of input and
// expected result. The two field readers come first, then handle_progress_line, which turns whole
// lines into callback reports or toolchain settings, then run_cli_win, which runs real sh children
// and leaves its outcome in a message, g_cli_last_exit_code and g_cli_refused_given_disc. The
// prepare run's side follows: host_prepare_progress keeps the fraction it has reached between
// calls, so it is restarted before the steps.
TEST(RecompilerProtocol, StringValues) {
    struct Case {
        const char* line;
        size_t size;
        int found;
        const char* value;
    } cases[] = {
        {R"({"message":"plain"})", 64, 1, "plain"},
        {R"({"message":"a\nb\tc\rd\be\ff"})", 64, 1, "a b c d e f"},
        {"{\"message\":\"ctl\\\x01x\"}", 64, 1, "ctl x"},
        {R"({"message":"\u0041\u0007\u00e9\u20ac"})", 64, 1, "A \xC3\xA9\xE2\x82\xAC"},
        {R"({"message":"\ud83d\ude00!"})", 64, 1, "\xF0\x9F\x98\x80!"},
        {R"({"message":"\udc00 lone low"})", 64, 1, "? lone low"},
        {R"({"message":"\ud83dx high alone"})", 64, 1, "?x high alone"},
        {R"({"message":"\u12g4"})", 64, 1, "u12g4"},
        {R"({"message":"say \"hi\" \\ \/"})", 64, 1, "say \"hi\" \\ /"},
        {"{\"message\":\"\\\xC3\"}", 64, 1, "\xC3\x83"},
        {R"({"message":"cut here"})", 4, 1, "cut"},
        {R"({"message":"a\u20ac"})", 4, 1, "a"},  // the 3-byte form does not fit: the copy ends
        {R"({"message":"no closing quote)", 64, 1, "no closing quote"},
        {R"({"message":""})", 64, 0, ""},
        {R"({"message": "blank before"})", 64, 0, ""},
        {R"({"other":"x"})", 64, 0, ""},
        {R"({"phase":"p","message":"first","message":"second"})", 64, 1, "first"},
    };
    for (const Case& c : cases) {
        char out[64] = "junk";
        EXPECT_EQ(json_get_string(c.line, "message", out, c.size), c.found) << c.line;
        EXPECT_STREQ(out, c.value) << c.line;
    }
}

TEST(RecompilerProtocol, ProgressFraction) {
    struct Case {
        const char* line;
        // -1 means no usable fraction: a missing key, a quoted number, nan and inf all give it.
        // Blanks after the colon are accepted here, though the string reader refuses them.
        double pct;
    } cases[] = {
        {R"({"pct":0.5})", 0.5},   {R"({"pct":   0.25})", 0.25}, {"{\"pct\":\t-1}", -1},
        {R"({"pct":1e-1})", 0.1},  {R"({"pct":"0.5"})", -1},     {R"({"pct":nan})", -1},
        {R"({"pct":inf})", -1},    {R"({"pct":})", -1},          {R"({"phase":"x"})", -1},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(json_get_pct(c.line), c.pct) << c.line;
}

using RecompilerLines = shtest::SetupHostTest;

TEST_F(RecompilerLines, LinesReachTheProgressCallback) {
    struct Case {
        const char* line;
        // Empty where the callback must not be called. A message wins over the phase name, a
        // missing fraction arrives as -1, and a phase line with neither text reports null.
        std::vector<shtest::Report> reports;
    } cases[] = {
        {R"({"event":"phase","phase":"scan"})", {{-1.0f, "scan"}}},
        {R"({"event":"phase","pct":0.5})", {{0.5f, "<null>"}}},
        {R"({"event":"phase","phase":"scan","message":"Scanning","pct": 0.25})", {{0.25f, "Scanning"}}},
        {R"({"event":"log","message":"hello"})", {{-1.0f, "hello"}}},
        {R"({"event":"error","message":"broken"})", {{-1.0f, "broken"}}},
        {R"({"event":"log"})", {}},
        {R"({"event":"result","ok":true})", {}},
        {R"({"event":"other","message":"x","pct":0.5})", {}},
        {R"(not json "event":"log","message":"x")", {}},
    };
    for (const Case& c : cases) {
        std::vector<shtest::Report> got;
        handle_progress_line(c.line, shtest::record_report, &got);
        // Ends the test on a wrong count, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(got.size(), c.reports.size()) << c.line;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].fraction, c.reports[i].fraction) << c.line;
            EXPECT_EQ(got[i].text, c.reports[i].text) << c.line;
        }
    }
    // Without a callback the line has to be taken quietly.
    handle_progress_line(R"({"event":"log","message":"nobody listens"})", nullptr, nullptr);
}

TEST_F(RecompilerLines, ResultNamesTheToolchainForLaterChildren) {
    const fs::path bin = tmp / "pack/bin";
    fs::create_directories(bin);
    // A toolchain folder that does not exist must change neither the global nor the environment.
    // The check needs the variable to be unset when the test starts.
    handle_progress_line(("{\"event\":\"result\",\"toolchain_bin\":\"" + (tmp / "nowhere/bin").string() + "\"}").c_str(),
                         nullptr, nullptr);
    EXPECT_STREQ(g_cli_toolchain_bin, "");
    EXPECT_EQ(std::getenv("KESTRIVEL_TOOLCHAIN_DIR"), nullptr);

    handle_progress_line(("{\"event\":\"result\",\"toolchain_bin\":\"" + bin.string() + "\"}").c_str(), nullptr,
                         nullptr);
    EXPECT_EQ(fs::path(g_cli_toolchain_bin), bin);
    ASSERT_NE(std::getenv("KESTRIVEL_TOOLCHAIN_DIR"), nullptr);
    // The global keeps the bin folder itself, the variable its parent: pack/bin gives pack.
    EXPECT_EQ(fs::path(std::getenv("KESTRIVEL_TOOLCHAIN_DIR")), tmp / "pack");
}

TEST_F(RecompilerLines, FailureSentences) {
    // Children run in this folder, which the "where" file further down confirms.
    set_project_root(tmp / "project");
    const std::string refused = R"(echo '{"event":"error","message":"wrong region","refused_given_disc":true}')";
    struct Case {
        std::string script;
        int exit_code;
        // Exit code 3 selects the disc sentence, other codes the one with the number. The detail
        // is an error event's message, else the last line that speaks of trouble ("second failed",
        // not the later "plain"), else the last line that is not blank. Without any detail the
        // sentence stands alone.
        const char* message;
        // Set by the error line's field even when its message is empty. The case after a refused
        // one expects 0, so each run has to reset it.
        int refused;
    } cases[] = {
        {refused + "; exit 3", 3, "Disc verification failed: wrong region", 1},
        {"echo 'first error'; echo 'second failed'; echo 'plain'; exit 2", 2,
         "kestrivel generate failed (exit 2): second failed", 0},
        {R"x(echo '{"event":"log","message":"Traceback (most recent call last)"}'; echo; exit 4)x", 4,
         "kestrivel generate failed (exit 4): Traceback (most recent call last)", 0},
        {"echo 'nothing wrong'; exit 3", 3, "Disc verification failed: nothing wrong", 0},
        {"printf 'no line end'; exit 2", 2, "kestrivel generate failed (exit 2): no line end", 0},
        {"exit 3", 3, "Disc verification failed (wrong dump).", 0},
        {"exit 2", 2, "kestrivel generate failed (exit 2).", 0},
        {R"(echo '{"event":"error","message":"","refused_given_disc":true}'; exit 3)", 3,
         "Disc verification failed (wrong dump).", 1},
        {"kill -9 $$", 1, "kestrivel generate failed (exit 1).", 0},
    };
    for (const Case& c : cases) {
        char message[640] = "junk";
        EXPECT_EQ(run_cli_win({"sh", "-c", c.script}, nullptr, nullptr, message, sizeof message, "kestrivel generate"), 0);
        EXPECT_STREQ(message, c.message) << c.script;
        // A child killed by a signal counts as exit code 1.
        EXPECT_EQ(g_cli_last_exit_code, c.exit_code) << c.script;
        EXPECT_EQ(g_cli_refused_given_disc, c.refused) << c.script;
    }

    char message[640] = "junk";
    // After exit code 0 the output is not searched for trouble: the message is emptied although
    // the line contains "error".
    EXPECT_EQ(run_cli_win({"sh", "-c", "pwd > where; echo 'error words do not matter'"}, nullptr, nullptr, message,
                          sizeof message, "kestrivel generate"),
              1);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(g_cli_last_exit_code, 0);
    EXPECT_EQ(testsupport::read_text(tmp / "project/where"), (tmp / "project").string() + "\n");

    // A program that cannot be started gives -1, which no child's own exit code can be, and the
    // sentence names the label rather than the path.
    EXPECT_EQ(run_cli_win({(tmp / "no-such-tool").string()}, nullptr, nullptr, message, sizeof message, "kestrivel rebuild"),
              0);
    EXPECT_STREQ(message, "Failed to spawn kestrivel rebuild.");
    EXPECT_EQ(g_cli_last_exit_code, -1);

    // A sentence cut to the caller's buffer never ends in half a character.
    char small[36];
    // The prefix takes 26 bytes and "failed: " 8, so of the 35 bytes before the terminator one is
    // left. The three-byte sign does not fit and is dropped whole.
    EXPECT_EQ(run_cli_win({"sh", "-c", "echo 'failed: \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC'; exit 3"}, nullptr, nullptr,
                          small, sizeof small, "kestrivel generate"),
              0);
    EXPECT_STREQ(small, "Disc verification failed: failed: ");
}

TEST_F(RecompilerLines, ProgressLinesOfThePrepareRun) {
    struct Step {
        // False passes a null range, so the fraction counts for the whole run.
        bool ranged;
        // Start and width of a part of the run: 0.5 within {0, 0.5} gives 0.25. For {0.5, 0.5} a
        // fraction of 2 ends at 1.00, the upper limit.
        ProgressRange range;
        // A lower fraction, or a negative one for "unknown", repeats the highest value reached:
        // 0.2 of the first half would be 0.10, but 0.25 is printed again.
        float fraction;
        const char* text;
        // Line feeds and carriage returns in the text become blanks, so one report stays one line;
        // a null text prints as empty.
        const char* line;
    } steps[] = {
        {true, {0.0f, 0.5f}, 0.5f, "half of the first half", "progress 0.25 half of the first half\n"},
        {true, {0.0f, 0.5f}, 0.2f, "going back", "progress 0.25 going back\n"},
        {true, {0.0f, 0.5f}, -1.0f, "a log\nline\r", "progress 0.25 a log line \n"},
        {false, {}, 0.0f, nullptr, "progress 0.25 \n"},
        {true, {0.5f, 0.5f}, 2.0f, "past the end", "progress 1.00 past the end\n"},
        {false, {}, 0.3f, "later", "progress 1.00 later\n"},
    };
    // Forgets the highest fraction of any earlier run; otherwise the first step could print more
    // than 0.25.
    host_prepare_progress_restart();
    for (Step& s : steps) {
        testing::internal::CaptureStdout();
        host_prepare_progress(s.ranged ? &s.range : nullptr, s.fraction, s.text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), s.line);
    }
    testing::internal::CaptureStdout();
    // A long text is cut to 299 characters, and the line feed still follows.
    host_prepare_progress(nullptr, 1.0f, std::string(400, 'x').c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "progress 1.00 " + std::string(299, 'x') + "\n");
}

TEST(RecompilerProtocolDeath, PrepareFailureEndsTheProcessWithItsCode) {
    // The call ends its process, so the macro runs it in a child and matches the pattern against
    // what that child wrote to stderr.
    EXPECT_EXIT(host_prepare_fail(7, "no disc"), testing::ExitedWithCode(7),
                "kestrivel-codegen: prepare failed: no disc\n");
}
