// The overlay worker's pieces: the bundled toolchain's compile command keeps every path it
// substitutes one argument whatever it holds, and the dot-env files that name the capture file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/overlay_worker.h"
#include "platform/process.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The arguments a command run through /bin/sh hands its program, which writes them NUL-separated.
std::vector<std::string> arguments_seen(const std::string& command, const fs::path& out) {
    // The command goes through a real shell, so quoting is judged by what the program receives and
    // not by how the command text looks.
    const platform::ProcessResult r = platform::run_process({"/bin/sh", "-c", command});
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.output;
    std::vector<std::string> args;
    const std::string text = testsupport::read_text(out);
    // Every argument, the last too, must end in a NUL: "a\0b\0" gives "a" from 0 to 1, "b" from 2
    // to 3, and stops at 4. An empty argument is kept as an empty string.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\0', at);
        args.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

TEST(AutocompileCommand, SubstitutedPathsStayOneArgumentEach) {
    testsupport::TempDir dir;
    // Names a shell would otherwise split, expand, run or end early.
    const fs::path toolchain = dir.path() / "tool chain 'it''s' \"q\" $HOME `touch pwned` $(touch pwned) ; \\ & *";
    const fs::path python = toolchain / "python" / "bin" / "python3";
    fs::create_directories(python.parent_path());
    const fs::path out = dir.path() / "args";
    // This script takes the place of python3. The shell's printf reuses its format for each
    // argument, and the output path comes through the environment so that it does not appear among
    // the arguments being checked.
    testsupport::write_text(python, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$ARGS_OUT\"\n");
    // The command starts this file as a program, so it needs the execute permission.
    fs::permissions(python, fs::perms::owner_all);
    setenv("ARGS_OUT", out.c_str(), 1);

    const std::string game_toml = (dir.path() / "my game's \"toml\" $1.toml").string();
    AutocompileCommandContext c;
    c.python = python;
    c.toolchain_folder = toolchain;
    c.capture_file = dir.path() / "caps $(id)" / "A_B_" / "overlay_captures.json";
    // The context is given a pointer into game_toml, so that string has to live until the command
    // is built.
    c.game_config_path = game_toml.c_str();
    c.cache_folder = dir.path() / "data\ncache";
    c.compiler_path = "/opt/gcc 'x'/bin/gcc";

    const std::string tc = toolchain.string();
    // The script path comes first because "$@" leaves out the program's own name. The comparison
    // is exact, order included.
    const std::vector<std::string> gcc = {tc + "/compile_overlays.py", "--captures", c.capture_file.string(),
                                          "--game-toml", game_toml, "--recompiler", tc + "/kestrivel-game",
                                          "--runtime-include", tc + "/include", "--project-root", tc, "--out-dir",
                                          c.cache_folder.string(), "--compiler", "gcc", "--gcc", c.compiler_path};
    EXPECT_EQ(arguments_seen(build_autocompile_command(c, "gcc"), out), gcc);

    // The tcc command differs only in its last four arguments, the compiler's name and its path.
    std::vector<std::string> tcc(gcc.begin(), gcc.end() - 4);
    tcc.insert(tcc.end(), {"--compiler", "tcc", "--tcc", tc + "/tcc/tcc"});
    c.game_config_path = nullptr;
    // Index 4 is the value after --game-toml; without a configured path it is the plain name
    // game.toml.
    tcc[4] = "game.toml";
    EXPECT_EQ(arguments_seen(build_autocompile_command(c, "tcc"), out), tcc);
    // A substitution the shell had run would have left this file in the working folder.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
    unsetenv("ARGS_OUT");
}

TEST(OverlayDotenv, CaptureVariables) {
    testsupport::TempDir dir;
    // Blanks around names and values go, and so does one pair of matching quotes: 'my caps' loses
    // its quotes, while "a.json' and a lone " stay as they are. The split is at the first "=", so
    // a=b survives as a value, and a later assignment replaces an earlier one.
    const struct {
        const char* text;
        bool readable;
        const char* captures;
        const char* root;
    } rows[] = {
        {"PSX_OVERLAY_CAPTURES = caps/a.json\n# PSX_OVERLAY_CAPTURE_ROOT=x\nOTHER=1\nno equals sign\n", true,
         "caps/a.json", ""},
        {"  PSX_OVERLAY_CAPTURE_ROOT='my caps'  \r\n", true, "", "my caps"},
        {"PSX_OVERLAY_CAPTURES=\"a.json'\nPSX_OVERLAY_CAPTURE_ROOT=\"\n", true, "\"a.json'", "\""},
        {"PSX_OVERLAY_CAPTURES=first\nPSX_OVERLAY_CAPTURES=\"later one\"\n", true, "later one", ""},
        {"PSX_OVERLAY_CAPTURES=a=b\n", true, "a=b", ""},
    };
    for (const auto& r : rows) {
        const fs::path file = dir.path() / ".kestrivel.env";
        testsupport::write_text(file, r.text);
        // Fresh strings for each row, so an empty result means the file did not set that variable.
        std::string captures, root;
        EXPECT_EQ(read_overlay_dotenv(file, &captures, &root), r.readable) << r.text;
        EXPECT_EQ(captures, r.captures) << r.text;
        EXPECT_EQ(root, r.root) << r.text;
    }
    // Starting from "kept" shows that a file that cannot be read leaves the outputs alone.
    std::string captures = "kept", root;
    EXPECT_FALSE(read_overlay_dotenv(dir.path() / "missing.env", &captures, &root));
    EXPECT_EQ(captures, "kept");
}

}  // namespace
