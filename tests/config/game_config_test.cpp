/*
 * Checks how a game.toml becomes a GameConfig, or which exact message refuses it. Each test writes
 * its files into a temporary GameDir. The corpus runs a separate dump program on each fixture and
 * compares its exit code, messages and JSON record. The other tests mostly call load_game_config
 * in this process, where they can inspect fields, catch the exception or capture stderr. Message
 * texts and the order in which problems are reported are part of what is checked, so rewording a
 * message or moving a validation step in the reader shows up here.
 */
#include "config/game_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/toml_readers.h"
#include "platform/process.h"
#include "tests/support/test_support.h"

using namespace KestrivelV4;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A game folder that is its own project root (an installed program folder).
struct GameDir {
    testsupport::TempDir dir;
    // The license file is what makes the folder count as a project root, and its content does not
    // matter. Relative paths such as exe and the default out_dir then resolve inside this folder,
    // as later tests check.
    GameDir() {
        fs::create_directories(dir / "licenses");
        testsupport::write_text(dir / "licenses" / "kestrivel-LICENSE", "");
    }
    // Returns the full path as text because messages quote it, and the tests build their expected
    // strings from the same value.
    std::string write(const std::string& name, const std::string& text) {
        testsupport::write_text(dir / name, text);
        return (dir / name).string();
    }
};

struct DumpResult {
    int exit_code;
    // Holds the notices and the JSON record in one string, notices first; the corpus test peels
    // off the notice line before parsing.
    std::string output;
};

// Running the dump as a child process gives an exit code and the complete text a user would see. A
// failed start is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value.
DumpResult dump(const std::string& path) {
    const platform::ProcessResult r = platform::run_process({CONFIG_DUMP_PATH, path});
    EXPECT_TRUE(r.started) << r.error;
    return {r.exit_code, r.output};
}

// The search resumes behind the inserted text, so the replacement may contain the searched text.
// Fixtures rely on this when they replace "[recompiler]" with a key line followed by
// "[recompiler]". The searched text must not be empty, because an empty string matches at every
// position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// All four layout values are present, so no EXE has to exist. The text ends inside [recompiler]: a
// bare key appended to it lands in that table, while a key meant for [game] has to be spliced in
// before the "[recompiler]" line.
const char* const kGame = R"(
[game]
name = "Demo"
exe = "GAME.EXE"
load_address = "80010000"
entry_pc = "80010000"
text_size = "1000"
stack_base = "801FFFF0"
[recompiler]
seeds = "seeds.txt"
)";

// One fixture: the file text and either the whole reader message ("{path}" = the file, "{dir}" =
// its folder) or, for a load that succeeds, values the JSON record must hold.
struct Fixture {
    // Also the stem of the file that is written and the label shown when a check fails.
    const char* name;
    std::string toml;
    // Empty means the load must succeed; otherwise the output must be exactly this text and a
    // newline.
    std::string error;
    // Lists just the keys of interest. In a braced initializer, a list made up of pairs that start
    // with a string becomes a JSON object and other lists become arrays, which is why a list of
    // records needs one more pair of braces.
    json expect = json::object();
    // A notice expected before the result. It can go with a successful load or with an error, so
    // both paths remove it first.
    std::string stderr_first_line = "";
};

// Several fixtures hold two problems at once to fix which is reported. A file without [recompiler]
// but with a bad local_viewport gets the netplay message. An empty patch id with a bad address
// gets the hex message. A second clamp with register 40 at an address already used gets the
// duplicate message. [quality] is refused after [video] and the clamps have been checked but
// before the immediate sites. Reordering the reader's checks changes these results.
std::vector<Fixture> corpus() {
    // Site values are tested at their limits. An immediate may be written signed or unsigned:
    // 65535 is 0xFFFF and is stored as -1, -32768 stays, and 65536 no longer fits 16 bits. A clamp
    // maximum of 2147483648 is one past the largest signed 32-bit value. Duplicates are found by
    // physical address, so 80012340 and A0012340 both become 0x00012340 and collide. Two hooks may
    // share an address if the hooks differ.
    const std::string g = kGame;
    // Expected words are checked as MIPS instructions. 18400003 is BLEZ on register 2 and suits
    // nclip_zero, while 18000003 is BLEZ on register 0 and is refused. 04500003 shares its major
    // opcode with BLTZ, but its rt field of 16 makes it BLTZAL, so it is refused. A clamp needs an
    // instruction that reads its register: 00051880 is SLL with source register 5, whereas
    // 3C050010 is LUI, which only writes register 5.
    return {
        {"no_game_table", "[recompiler]\nseeds = \"s\"\n", "{path}: missing [game] (or [program]) block"},
        {"no_recompiler", "[game]\nname = \"x\"\nexe = \"a.exe\"\nload_address = \"1\"\ntext_size = \"1\"\n",
         "{path}: missing [recompiler] block"},
        {"no_seeds", "[game]\nname = \"x\"\nexe = \"a.exe\"\nload_address = \"1\"\ntext_size = \"1\"\n[recompiler]\n",
         "{path}: [recompiler] missing 'seeds' field"},
        {"no_exe", "[game]\nname = \"x\"\n[recompiler]\nseeds = \"s\"\n",
         "{path}: [game] missing 'exe' or 'rom' field"},
        {"no_load_address", "[game]\nname = \"x\"\nexe = \"missing.exe\"\n[recompiler]\nseeds = \"s\"\n",
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"no_text_size",
         "[game]\nname = \"x\"\nexe = \"missing.exe\"\nload_address = \"80010000\"\n[recompiler]\nseeds = \"s\"\n",
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {"netplay_before_recompiler",
         "[game]\nname = \"x\"\nexe = \"a\"\nload_address = \"1\"\ntext_size = \"1\"\n"
         "[netplay]\nlocal_viewport = \"Horizontal\"\n",
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {"all_four_keys_exe_missing",
         g + "[game.extra]\nplayer = 2\n",
         "",
         {{"name", "Demo"}, {"players", 1}, {"out_stem", "GAME"}, {"discovery", "whole-image"}, {"strict", true}},
         "kestrivel: {path}: unknown table [game.extra]; the nearest known name is exe; it is ignored"},
        {"bad_hex", replace_all(g, "\"80010000\"\nentry", "\"xyz\"\nentry"),
         "config field 'game.load_address': expected hex string, got 'xyz' (stoul)"},
        {"sha256_empty", replace_all(g, "[recompiler]", "required_disc_sha256 = []\n[recompiler]"),
         "game.required_disc_sha256 must not be empty"},
        {"sha256_short", replace_all(g, "[recompiler]", "required_disc_fps = [\"abc\"]\n[recompiler]"),
         "game.required_disc_fps requires 64 hexadecimal characters per hash"},
        {"sha256_upper",
         replace_all(g, "[recompiler]", "required_disc_sha256 = [\"" + std::string(64, 'A') + "\"]\n[recompiler]"),
         "",
         {{"required_disc_sha256", {std::string(64, 'a')}}}},
        {"program_discs_dup",
         replace_all(g, "[recompiler]", "discs = [\"a.cue\", \"b.cue\"]\nprogram_discs = [1, 1]\n[recompiler]"),
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 1 with 2 disc(s)"},
        {"program_discs_range", replace_all(g, "[recompiler]", "disc = \"a.cue\"\nprogram_discs = [2]\n[recompiler]"),
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 2 with 1 disc(s)"},
        {"discovery_case", g + "discovery = \"Reachable\"\n",
         "{path}: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {"patch_alias",
         g + "[[recompiler.patch]]\nid = \"a\"\naddress = \"80012340\"\nexpected = \"0\"\nreplacement = \"0\"\n"
             "[[recompiler.patch]]\nid = \"b\"\naddress = \"A0012340\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "{path}: duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
        {"patch_unaligned",
         g + "[[recompiler.patch]]\nid = \"a\"\naddress = \"80012342\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "{path}: recompiler patch 'a' address 0x80012342 is not instruction-aligned"},
        {"patch_empty_id_bad_hex",
         g + "[[recompiler.patch]]\nid = \"\"\naddress = \"zz\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "config field 'recompiler.patch.address': expected hex string, got 'zz' (stoul)"},
        {"mod_site_kseg2", g + "mod_instruction_sites = [\"C0000000\"]\n",
         "mod instruction site must be aligned main RAM"},
        {"charge_batch",
         g + "hot_funcs = [\"80010000\", \"80020000\"]\nload_charge_batch = true\n",
         "",
         {{"load_charge_batch_funcs", {"0x80010000", "0x80020000"}}}},
        {"vsync_query_partial", g + "[load_accel.vsync_query]\nfunc = \"80010000\"\n",
         "{path}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
         "timer1_cache_addr must be set together"},
        {"vsync_query_none",
         g + "[load_accel.vsync_query]\nevent_horizon_sites = [\"1\"]\nevent_horizon_any = true\n",
         "",
         {{"event_horizon_sites", json::array()}, {"event_horizon_any", false}}},
        {"width_sites_17",
         g +
             "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
             "local_viewport_width_sites = [" +
             [] {
                 // Builds the list in place, so the count under test stands in the loop bound
                 // rather than in a long literal.
                 std::string s;
                 // Seventeen entries are one more than the limit of 16. The repeated address is
                 // odd and lies in KSEG2, yet the expected message is about the count. The
                 // separator is skipped for the first entry, as i is 0 there.
                 for (int i = 0; i < 17; ++i) s += std::string(i ? ", " : "") + "\"C0000001\"";
                 return s;
             }() +
             "]\n",
         "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {"quality_after_runtime", g + "[quality]\nx = 1\n[video]\nvsync = \"On\"\n",
         "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": On"},
        {"quality_after_clamps",
         g + "quality = 1\n[[draw_distance.clamp]]\naddress = \"80012342\"\nexpected = \"0\"\nreg = 1\nmax = 0\n",
         "{path}: draw-distance clamp address 0x80012342 is not instruction-aligned", json::object(),
         "kestrivel: {path}: unknown key quality in [recompiler]; the nearest known name is out_dir; it is ignored"},
        {"quality_before_immediates",
         g + "[quality]\n[[mod_immediate.sites]]\naddress = \"80012342\"\nexpected = \"0\"\ngroup = 0\nvalues = [1]\n",
         "{path}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's "
         "[video] keys are its only look, and players adjust it through the built-in CRT Filter and Image Filtering "
         "mods, docs/config_schema.md)"},
        {"clamp_lui",
         g + "[[draw_distance.clamp]]\naddress = \"80012340\"\nexpected = \"3C050010\"\nreg = 5\nmax = 100\n",
         "{path}: draw-distance clamp at 0x80012340: expected 0x3C050010 must be an ALU instruction that reads reg 5"},
        {"clamp_sll_and_kseg_duplicate",
         g + "[[draw_distance.clamp]]\naddress = \"80012340\"\nexpected = \"00051880\"\nreg = 5\nmax = -2147483648\n"
             "[[draw_distance.clamp]]\naddress = \"00012340\"\nexpected = \"00051880\"\nreg = 40\nmax = 0\n",
         "{path}: duplicate draw-distance clamp address 0x00012340"},
        {"clamp_sll",
         g + "[[draw_distance.clamp]]\naddress = \"80012340\"\nexpected = \"00051880\"\nreg = 5\nmax = 7\n",
         "",
         {{"draw_distance_clamps", {{{"address", "0x80012340"}, {"expected", "0x00051880"}, {"reg", 5}, {"max", 7}}}}}},
        {"clamp_max_range",
         g + "[[draw_distance.clamp]]\naddress = \"80012340\"\nexpected = \"00051880\"\nreg = 5\nmax = 2147483648\n",
         "{path}: draw-distance clamp at 0x80012340: max is not a signed 32-bit value"},
        {"immediates_16bit",
         g + "[[mod_immediate.sites]]\naddress = \"80012340\"\nexpected = \"24420000\"\ngroup = 3\n"
             "values = [65535, -32768, 0]\n",
         "",
         {{"mod_immediate_sites",
           {{{"address", "0x80012340"}, {"expected", "0x24420000"}, {"group", 3}, {"values", {-1, -32768, 0}}}}}}},
        {"immediates_16_values",
         g + "[[mod_immediate.sites]]\naddress = \"80012340\"\nexpected = \"24420000\"\ngroup = 0\n"
             "values = [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]\n",
         "{path}: mod_immediate site 0x80012340: at most 15 values"},
        {"immediates_wide_value",
         g + "[[mod_immediate.sites]]\naddress = \"80012340\"\nexpected = \"24420000\"\ngroup = 0\nvalues = [65536]\n",
         "{path}: mod_immediate site 0x80012340: value 65536 does not fit 16 bits"},
        {"immediates_duplicate",
         g + "[[mod_immediate.sites]]\naddress = \"80012340\"\nexpected = \"24420000\"\ngroup = 0\nvalues = [1]\n"
             "[[mod_immediate.sites]]\naddress = \"00012340\"\nexpected = \"24420000\"\ngroup = 1\nvalues = [2]\n",
         "{path}: duplicate mod_immediate site 0x00012340"},
        {"hook_sites",
         g + "[[widescreen.hook_sites]]\naddress = \"80012340\"\nexpected = \"AC850000\"\nhook = \"repeat_tag\"\n"
             "reg = 4\nperiod = 64\n[[widescreen.hook_sites]]\naddress = \"80012340\"\nexpected = \"AC850000\"\n"
             "hook = \"view_layer_begin\"\nreg = 4\nlayer = 7\nmask = 129\n",
         "",
         {{"title_hook_sites",
           {{{"address", "0x80012340"},
             {"expected", "0xAC850000"},
             {"hook", "repeat_tag"},
             {"reg", 4},
             {"layer", 0},
             {"mask", 0},
             {"period", 64}},
            {{"address", "0x80012340"},
             {"expected", "0xAC850000"},
             {"hook", "view_layer_begin"},
             {"reg", 4},
             {"layer", 7},
             {"mask", 129},
             {"period", 0}}}}}},
        {"hook_site_unknown_hook",
         g + "[[widescreen.hook_sites]]\naddress = \"80012340\"\nexpected = \"0\"\nhook = \"repeat\"\nreg = 4\n",
         "{path}: widescreen hook site 0x80012340: unknown hook \"repeat\" (view_layer_begin, view_layer_end, "
         "background_tag, black_reveal_tag, repeat_tag, sibling_ot_hint, nclip_zero, nclip or nclip_previous)"},
        {"hook_site_nclip",
         g + "[[widescreen.hook_sites]]\naddress = \"80012340\"\nexpected = \"18400003\"\nhook = \"nclip_zero\"\n"
             "[[widescreen.hook_sites]]\naddress = \"80012350\"\nexpected = \"04410003\"\nhook = \"nclip_previous\"\n",
         "",
         {{"title_hook_sites",
           {{{"address", "0x80012340"}, {"expected", "0x18400003"}, {"hook", "nclip_zero"}, {"reg", 0}, {"layer", 0},
             {"mask", 0}, {"period", 0}},
            {{"address", "0x80012350"}, {"expected", "0x04410003"}, {"hook", "nclip_previous"}, {"reg", 0},
             {"layer", 0}, {"mask", 0}, {"period", 0}}}}}},
        {"hook_site_nclip_zero_on_zero",
         g + "[[widescreen.hook_sites]]\naddress = \"80012340\"\nexpected = \"18000003\"\nhook = \"nclip_zero\"\n",
         "{path}: widescreen hook site 0x80012340: expected 0x18000003 is not a BLEZ on a register"},
        {"hook_site_nclip_bltzal",
         g + "[[widescreen.hook_sites]]\naddress = \"80012340\"\nexpected = \"04500003\"\nhook = \"nclip\"\n",
         "{path}: widescreen hook site 0x80012340: expected 0x04500003 is not a BLTZ, BGEZ, BLEZ or BGTZ"},
        {"hook_site_nclip_reg",
         g + "[[widescreen.hook_sites]]\naddress = \"80012340\"\nexpected = \"1C400003\"\nhook = \"nclip\"\nreg = 2\n",
         "{path}: widescreen hook site 0x80012340: an NCLIP branch takes no reg"},
        {"hook_site_period_missing",
         g + "[[widescreen.hook_sites]]\naddress = \"80012340\"\nexpected = \"0\"\nhook = \"repeat_tag\"\nreg = 4\n",
         "{path}: widescreen hook site 0x80012340: period must be 1..4096 for repeat_tag and is given for no other "
         "hook"},
        {"hook_site_period_elsewhere",
         g + "[[widescreen.hook_sites]]\naddress = \"80012340\"\nexpected = \"0\"\nhook = \"background_tag\"\n"
             "reg = 4\nperiod = 8\n",
         "{path}: widescreen hook site 0x80012340: period must be 1..4096 for repeat_tag and is given for no other "
         "hook"},
        {"hook_site_layer",
         g + "[[widescreen.hook_sites]]\naddress = \"80012340\"\nexpected = \"0\"\nhook = \"view_layer_end\"\n"
             "reg = 4\nlayer = 8\n",
         "{path}: widescreen hook site 0x80012340: layer must be 0..7"},
        {"hook_site_reg",
         g + "[[widescreen.hook_sites]]\naddress = \"80012340\"\nexpected = \"0\"\nhook = \"sibling_ot_hint\"\n"
             "reg = 0\n",
         "{path}: widescreen hook site 0x80012340: reg must be 1..31"},
        {"hook_site_duplicate",
         g + "[[widescreen.hook_sites]]\naddress = \"80012340\"\nexpected = \"0\"\nhook = \"background_tag\"\n"
             "reg = 4\n[[widescreen.hook_sites]]\naddress = \"00012340\"\nexpected = \"0\"\n"
             "hook = \"background_tag\"\nreg = 5\n",
         "{path}: duplicate widescreen hook site 0x00012340 (background_tag)"},
        {"widescreen_members",
         g + "[widescreen]\nnative_wide = false\n[[widescreen.cull.masked_reject]]\naddress = \"80012340\"\n"
             "expected = \"04400003\"\nreject_mask = \"FF\"\n",
         "",
         {{"native_wide", false},
          {"aspect_cone_forward_offsets", {0, 2, 4}},
          {"cull_w_imms", {320, 321}},
          {"cull_masked_reject",
           {{{"address", "0x80012340"}, {"expected", "0x04400003"}, {"reject_mask", "0x000000FF"}}}}}},
        {"deprecated_route",
         g + "[runtime.warm_cd_route]\narm_lba = 16\nlbas = [20, 21]\n",
         "",
         {{"runtime", {{"warm_cd_routes", {{{"arm_lba", 16}, {"lbas", {20, 21}}, {"instant_max_per_frame", 32}}}}}}},
         "kestrivel: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]"},
        {"route_duplicated_by_array",
         g + "[runtime.warm_cd_route]\narm_lba = 16\nlbas = [20]\n[[runtime.warm_cd_routes]]\narm_lba = 16\n"
             "lbas = [20, 30]\n",
         "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 16 / first LBA 20", json::object(),
         "kestrivel: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]"},
    };
}

TEST(GameConfigCorpus, EachFixtureGivesItsRecordOrItsMessage) {
    GameDir dir;
    // The fixtures share one folder and no EXE is written to it, so those that leave out
    // load_address or text_size must fail with the auto-detect message.
    for (const Fixture& f : corpus()) {
        SCOPED_TRACE(f.name);
        const std::string path = dir.write(std::string(f.name) + ".toml", f.toml);
        const DumpResult r = dump(path);
        std::string output = r.output;
        // The notice has to be a complete line, so the newline is compared too. ASSERT is needed:
        // with shorter output, the substr below could start past the end and throw.
        if (!f.stderr_first_line.empty()) {
            const std::string first = replace_all(f.stderr_first_line, "{path}", path);
            ASSERT_EQ(output.substr(0, first.size() + 1), first + "\n");
            output = output.substr(first.size() + 1);
        }
        // The whole remaining output is compared, so a second message or a partial record before
        // the error would fail the fixture.
        if (!f.error.empty()) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(output, replace_all(f.error, "{path}", path) + "\n");
            continue;
        }
        // A failed load prints a message instead of JSON, and parsing that would throw and hide
        // the text; stopping here shows it.
        ASSERT_EQ(r.exit_code, 0) << output;
        const json record = json::parse(output);
        for (const auto& [key, value] : f.expect.items()) {
            // For an object such as runtime, the listed members are compared one by one and the
            // others are left alone. Arrays and plain values are compared whole, so a record
            // inside an array must list all of its keys, as the hook site fixtures do with period
            // and mask. The record is const, so an expected key has to exist in it.
            if (value.is_object()) {
                for (const auto& [k2, v2] : value.items()) EXPECT_EQ(record[key][k2], v2) << key << "." << k2;
            } else {
                EXPECT_EQ(record[key], value) << key;
            }
        }
    }
}

// Misspelt tables and keys are still ignored, but each is named with the nearest name the readers
// know; a file of known names only gets no notice.
TEST(GameConfig, UnknownTablesAndKeysAreNamedWithTheNearestKnownName) {
    struct Case {
        const char* what;
        std::string extra, notice;
    };
    // All five addresses are given because a partly filled vsync_query table is refused. With a
    // complete one, the misspelt key is the only thing to report.
    const std::string query = "[load_accel.vsync_query]\nfunc = \"80011000\"\ncounter_addr = \"80090000\"\n"
                              "gpustat_ptr_addr = \"80090004\"\ntimer1_ptr_addr = \"80090008\"\n"
                              "timer1_cache_addr = \"8009000C\"\n";
    // Each added text opens its own table, since the base text ends inside [recompiler]. The
    // notice column leaves out the path and the closing words, which are the same in all cases.
    const Case cases[] = {
        {"an array of tables", "[[draw_distance.clamps]]\naddress = \"80020000\"\n",
         "unknown table [[draw_distance.clamps]]; the nearest known name is [[draw_distance.clamp]]"},
        {"a key of a sub-table", query + "event_horizon_site = [\"80012000\"]\n",
         "unknown key event_horizon_site in [load_accel.vsync_query]; the nearest known name is event_horizon_sites"},
        {"a key of a table", "[data_shards]\nfunc = [\"80011000\"]\n",
         "unknown key func in [data_shards]; the nearest known name is funcs"},
        {"a table", "[widescren]\nfull_2d = true\n", "unknown table [widescren]; the nearest known name is [widescreen]"},
    };
    GameDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("game.toml", std::string(kGame) + c.extra);
        // The notice goes to this process's stderr, so the capture brackets the load alone. Each
        // capture has to be fetched before the next one starts.
        testing::internal::CaptureStderr();
        load_game_config(path);
        const std::string err = testing::internal::GetCapturedStderr();
        // Comparing the complete text also proves that there is one notice and no follow-up about
        // keys inside the ignored table.
        EXPECT_EQ(err, "kestrivel: " + path + ": " + c.notice + "; it is ignored\n");
    }
    // Every table a title may carry, spelt right.
    const std::string known = std::string(kGame) + query +
                              "[netplay]\nrequire_cue = true\n[video]\nfov_scale = 1.0\naspect_ratio = \"16:9\"\n"
                              "[widescreen]\nfull_2d = true\n[widescreen.cull]\nbias_sites = []\n"
                              "[widescreen.cull.aspect_cone]\nx_reg = 1\n[widescreen.bg2d]\nring_cols = 8\n"
                              "[[widescreen.signed_x_bound]]\naddress = \"1\"\n[runtime]\nidle_skip = true\n"
                              "[[runtime.warm_cd_routes]]\narm_lba = 16\n[localization]\nlanguage = \"en\"\n"
                              "[[localization.languages]]\ncode = \"en\"\n[timing]\nguest_cycle_scale = 1\n"
                              "[controller]\nmultitap = false\n[audio]\nspu_hq = true\n[launcher]\n"
                              "quick_controls = true\n[torvale_timing]\nmode = \"off\"\n[data_shards]\nfuncs = []\n"
                              "[[recompiler.patch]]\nid = \"p\"\n";
    // (Parsed, not loaded: the reader itself refuses some of these stand-in values.)
    EXPECT_EQ(game_toml_unknown_names(KestrivelV4::parse_toml_text(known, "known")), std::vector<std::string>{});
}

// game.toml may hold thousands of sites (4,096 immediate sites are kept, a file may list more);
// a file past 2 MiB is still refused by its size.
TEST(GameConfig, ALargeSiteTableLoadsAndAFileBeyondTheBoundIsRefused) {
    GameDir dir;
    std::string sites;
    // Addresses step by 4 from 0x80020000 to 0x80024E1C, so they are all aligned and distinct and
    // neither check can refuse the file.
    for (int i = 0; i < 5000; ++i) {
        // One entry is 152 characters long, so it fits the buffer with its terminator. 5000
        // entries make 760,000 bytes, well below the 2 MiB limit.
        char entry[200];
        std::snprintf(entry, sizeof entry,
                      "[[mod_immediate.sites]]\naddress = \"%08X\"\nexpected = \"24420010\"\ngroup = 63\n"
                      "values = [-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768]\n",
                      0x80020000u + 4u * unsigned(i));
        sites += entry;
    }
    // Guards the test itself: if the entry text were shortened, the file might no longer count as
    // a large one.
    ASSERT_GT(sites.size(), size_t(256 * 1024));
    const GameConfig c = load_game_config(dir.write("large.toml", std::string(kGame) + sites));
    EXPECT_EQ(c.mod_immediate_sites.size(), 5000u);

    // Two MiB of newlines on top of the base text pass the limit of 2097152 bytes. Blank lines are
    // valid TOML, so the size is the only reason to refuse the file.
    const std::string bomb = dir.write("bomb.toml", std::string(kGame) + std::string(2 * 1024 * 1024, '\n'));
    try {
        load_game_config(bomb);
        // Reached only if the load did not throw; without it, the test would pass when the limit
        // is not enforced.
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        // A result of 0 from rfind with start 0 means "begins with". The line number after the
        // prefix is left open.
        EXPECT_EQ(std::string(e.what()).rfind(bomb + ": larger than 2097152 bytes at line ", 0), 0u) << e.what();
    }
}

TEST(GameConfigCorpus, MissingFileAndSyntaxErrorNameTheAbsolutePath) {
    GameDir dir;
    const std::string missing = (dir.dir / "missing.toml").string();
    EXPECT_EQ(dump(missing).output, "game config not found: " + missing + "\n");

    // The key has no value, which is a syntax error rather than a missing field.
    const std::string bad = dir.write("bad.toml", "[game]\nname = \n");
    const DumpResult r = dump(bad);
    EXPECT_EQ(r.exit_code, 1);
    // Only the prefix is fixed, because the rest describes the parse error in detail; the full
    // output is printed on failure.
    EXPECT_EQ(r.output.rfind("TOML syntax error in " + bad + ": ", 0), 0u) << r.output;

    // Invalid UTF-8 is a syntax error (toml11 itself would read out of bounds reporting it).
    const std::string utf = dir.write("utf.toml", "[game]\nname = '\xC3\x28'\n");
    EXPECT_EQ(dump(utf).output, "TOML syntax error in " + utf + ": invalid UTF-8 sequence in " + utf + " at line 2\n");

    // A folder in place of the file is refused by name, not by an allocation failure.
    fs::create_directories(dir.dir / "folder.toml");
    EXPECT_EQ(dump((dir.dir / "folder.toml").string()).output,
              "cannot read " + (dir.dir / "folder.toml").string() + ": Is a directory\n");

    // A relative path is made absolute against the current folder.
    const fs::path cwd = fs::current_path();
    // The current folder belongs to the whole process, so it is saved before and put back after
    // the load. Catching the expected exception inside the test lets the restoring line run.
    fs::current_path(dir.dir.path());
    try {
        load_game_config("missing.toml");
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + missing);
    }
    fs::current_path(cwd);
}

TEST(GameConfigCorpus, ProgramTableLoadsExactlyLikeGame) {
    GameDir dir;
    std::string program = kGame;
    // Replaces the 6 characters of the first "[game]" and leaves the rest of the text as it was,
    // so the table name is the only difference between the two files.
    program.replace(program.find("[game]"), 6, "[program]");
    json a = json::parse(dump(dir.write("game.toml", kGame)).output);
    json b = json::parse(dump(dir.write("program.toml", program)).output);
    // The files have different names, so config_path differs by design. Every other member of the
    // two records must be equal.
    a.erase("config_path");
    b.erase("config_path");
    EXPECT_EQ(a, b);

    // With both tables present, [program] is ignored.
    const GameConfig both = load_game_config(dir.write("both.toml", std::string(kGame) + "[program]\nname = 7\n"));
    // The number 7 is no valid name, so a successful load shows that the [program] table is not
    // even read for its types.
    EXPECT_EQ(both.name, "Demo");
}

TEST(GameConfig, SetMarkerAloneGivesTheLayoutDefaults) {
    GameDir dir;
    // With [set] present, neither [recompiler] nor an exe is required. [game] has no name, so the
    // title of the set supplies it.
    const GameConfig c = load_game_config(dir.write("set.toml", "[set]\ntitle = \"Collection\"\n[game]\n"));
    EXPECT_EQ(c.name, "Collection");
    EXPECT_TRUE(c.exe.empty());
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.entry_pc, 0x80010000u);
    // No program is known yet, so the size stays 0, while the addresses take fixed defaults.
    EXPECT_EQ(c.text_size, 0u);
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.out_dir, dir.dir.path() / "generated");
    EXPECT_EQ(c.discovery, "whole-image");
    EXPECT_TRUE(c.seeds.empty());
    EXPECT_TRUE(c.patches.empty());
    EXPECT_EQ(c.players, 1);
    EXPECT_EQ(c.out_stem, "");
    EXPECT_EQ(c.project_root, dir.dir.path());
    // Widescreen members keep their declared defaults.
    EXPECT_TRUE(c.native_wide);
    EXPECT_TRUE(c.widescreen_offer);
    // These are the same defaults that the configuration hash feeds for an empty config, so
    // changing them also changes its cache tag.
    EXPECT_EQ(c.cull_w_imms, (std::vector<uint32_t>{320, 321}));
    EXPECT_EQ(c.cull_h_imms, (std::vector<uint32_t>{224, 241}));
    EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(c.bg2d_packet_cap, 1000u);
    EXPECT_EQ(c.runtime.language, "en");
}

TEST(GameConfig, PathsResolveAgainstTheProjectRootAndStemFollowsTheExeText) {
    GameDir dir;
    // Two pairs of alternatives are filled in at once, exe with rom and discs with disc, to show
    // which of them wins. Addresses are hexadecimal text and need no prefix.
    const GameConfig c =
        load_game_config(dir.write("g.toml",
                                   "[game]\nname = \"n\"\nexe = \"boot/GAME.EXE\"\nrom = \"ignored.bin\"\n"
                                   "load_address = \"1\"\nentry_pc = \"2\"\ntext_size = \"3\"\nstack_base = \"4\"\n"
                                   "discs = []\ndisc = \"ignored.cue\"\n[recompiler]\nseeds = \"/abs/seeds\"\n"));
    EXPECT_EQ(c.exe, dir.dir.path() / "boot/GAME.EXE");
    // The stem is the file name without its folder or extension.
    EXPECT_EQ(c.out_stem, "GAME");
    // An absolute path is kept as it is instead of being joined to the project root.
    EXPECT_EQ(c.seeds, fs::path("/abs/seeds"));
    // An empty discs list still counts as given, so the single disc key is not used in its place.
    EXPECT_TRUE(c.discs.empty());

    const GameConfig empty_exe = load_game_config(
        dir.write("e.toml", "[set]\n[game]\nname = \"n\"\nexe = \"\"\nrom = \"r.bin\"\n[recompiler]\n"));
    // Presence decides here too: an empty exe string blocks the fallback to rom and gives an empty
    // path and stem, not the project root or "r".
    EXPECT_TRUE(empty_exe.exe.empty());
    EXPECT_EQ(empty_exe.out_stem, "");
}

// A PS-X EXE with the given header words and a program of the declared size.
void write_exe(const fs::path& path, uint32_t load, uint32_t entry, uint32_t size, uint32_t stack) {
    // The program follows a 2048-byte header, so the file length agrees with the declared size.
    // Header fields that are not set below stay zero.
    std::vector<uint8_t> bytes(2048 + size, 0);
    // Copies exactly the 8 characters of the signature, without the terminating zero.
    std::memcpy(bytes.data(), "PS-X EXE", 8);
    // Header words are little-endian, so they are written byte by byte and do not depend on the
    // host's byte order.
    auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[off + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(0x10, entry);
    put(0x18, load);
    put(0x1C, size);
    put(0x30, stack);
    testsupport::write_file(path, bytes);
}

TEST(GameConfig, ProgramLayoutComesFromTheExeHeader) {
    GameDir dir;
    // A stack word of 0 stands for "not set" in this case, and the size is deliberately not one
    // that is kept unchanged.
    write_exe(dir.dir / "GAME.EXE", 0x80020000, 0x80020100, 0x1800, 0);
    const GameConfig c = load_game_config(
        dir.write("g.toml", "[game]\nname = \"n\"\nexe = \"GAME.EXE\"\n[recompiler]\nseeds = \"s\"\n"));
    EXPECT_EQ(c.load_address, 0x80020000u);
    EXPECT_EQ(c.entry_pc, 0x80020100u);
    // The declared 0x1800 is rounded up to 0x2000; the second EXE declares 0x2000 and keeps it.
    EXPECT_EQ(c.text_size, 0x2000u);
    // The header gave no stack address, so the default applies.
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);

    write_exe(dir.dir / "B.EXE", 0x80020000, 0x80020100, 0x2000, 0x801F0000);
    // Just load_address is given, to show that file and header are combined value by value: the
    // file wins where it has a key and the header fills in the rest.
    const GameConfig d = load_game_config(dir.write(
        "h.toml", "[game]\nname = \"n\"\nexe = \"B.EXE\"\nload_address = \"80030000\"\n[recompiler]\nseeds = \"s\"\n"));
    EXPECT_EQ(d.load_address, 0x80030000u);
    EXPECT_EQ(d.entry_pc, 0x80020100u);  // from the header, not from load_address
    EXPECT_EQ(d.text_size, 0x2000u);
    EXPECT_EQ(d.stack_base, 0x801F0000u);

    // A rejected EXE with the set marker falls back to the defaults.
    testsupport::write_text(dir.dir / "BAD.EXE", "not an exe");
    const GameConfig f = load_game_config(dir.write("j.toml", "[set]\n[game]\nname = \"n\"\nexe = \"BAD.EXE\"\n"));
    EXPECT_EQ(f.load_address, 0x80010000u);
    EXPECT_EQ(f.entry_pc, 0x80010000u);
    // A size of 0 is the same result as for a set without an exe, so the rejected file leaves no
    // partial layout behind.
    EXPECT_EQ(f.text_size, 0u);
}

}  // namespace
