// The lockstep comparison on a real program run natively: shards built under the title's
// lockstep switch tell the runtime every block leader and every function's entry and exit, and
// the debug server's "lockstep" and "lockstep_func" windows compare them with the interpreter.
// Faithful shards show no divergence; a shard built with one instruction altered (shardc's test
// hook) shows the store it spoils, block by block and function by function.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "guest_go_run.h"
#include "guest_symbols.h"
#include "platform/process.h"
#include "platform/text.h"
#include "program_folder.h"

namespace fs = std::filesystem;
using guestsym::hex;
using nlohmann::json;

namespace {

constexpr const char* kTitle = "SLUS-00001";

class LockstepRun : public ::testing::Test {
protected:
    testsupport::ProgramFolder p{KESTRIVEL_PROGRAM};
    fs::path exe = testsupport::guest_exe("data_shard");
    fs::path disc, game;

    void SetUp() override {
        disc = p.boot_disc("cd.iso", "data_shard");
        const std::string command = platform::text_shell_quote(testsupport::build_path("tools/shardc").string()) +
                                    " --game " + platform::text_shell_quote((p.dir / "game.toml").string());
        game = p.game_config("game.toml", kTitle,
                             "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" + command + "\"\n");
        // The configuration ends in its [recompiler] table.
        testsupport::write_text(game, testsupport::read_text(game) + "lockstep_hooks = true\n");
    }

    // One run: `before` is sent once the program waits for its go, `after` once its results are
    // written (their replies in order); with compile, the captured code is built first.
    std::vector<json> run(const std::vector<std::string>& before, const std::vector<std::string>& after,
                          bool compile = false, const std::vector<std::string>& env = {},
                          std::string* output = nullptr) {
        testsupport::GuestGoRun program(p, game, disc, env);
        std::vector<json> replies;
        if (!program.listening() || !program.wait_ready()) {
            ADD_FAILURE() << program.finish().output;
            return replies;
        }
        for (const std::string& line : before) replies.push_back(program.ask(line));
        EXPECT_TRUE(program.go_and_wait_done());
        if (compile) program.compile_captured(p.dir / "data" / "captures" / kTitle / "overlay_captures.json");
        for (const std::string& line : after) replies.push_back(program.ask(line));
        const platform::ProcessResult& r = program.finish();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        if (output) *output = r.output;
        return replies;
    }

    // shardc over the program's own capture file into the cache, with more options.
    void rebuild(const std::vector<std::string>& more) {
        std::vector<std::string> argv = {testsupport::build_path("tools/shardc").string(),
                                         "--game",
                                         (p.dir / "game.toml").string(),
                                         "--captures",
                                         (p.dir / "data" / "captures" / kTitle / "overlay_captures.json").string(),
                                         "--cache-dir",
                                         (p.dir / "data" / "cache").string()};
        argv.insert(argv.end(), more.begin(), more.end());
        platform::ProcessOptions options;
        options.timeout_ms = 120000;
        const platform::ProcessResult r = platform::run_process(argv, options);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ASSERT_NE(r.output.find("PSX_SHARD_PUBLISHED"), std::string::npos) << r.output;
    }
};

constexpr const char* kBlockWindow = R"({"cmd":"lockstep","id":10,"lo":0,"hi":1000000})";
constexpr const char* kFuncWindow = R"({"cmd":"lockstep_func","id":11,"lo":0,"hi":1000000})";
constexpr const char* kBlockVerdict = R"({"cmd":"lockstep","id":12})";
constexpr const char* kFuncVerdict = R"({"cmd":"lockstep_func","id":13})";

TEST_F(LockstepRun, FaithfulShardsShowNoDivergenceAndAnAlteredStoreIsFound) {
    const auto symbols = guestsym::symbols_of(fs::path(exe).replace_extension(".elf"));
    ASSERT_TRUE(symbols.count("ds_mix") && symbols.count("ds_peek") && symbols.count("ds_out") && symbols.count("work") &&
                symbols.count("main"));
    // The XOR that makes ds_out[1]: translated as ADDU it spoils the store after it.
    uint32_t xor_at = 0, xor_word = 0, store_at = 0;
    for (const guestsym::Line& l :
         guestsym::disassembly(fs::path(exe).replace_extension(".elf"), symbols.at("ds_mix"), symbols.at("ds_peek"))) {
        if (!xor_at && l.text.rfind("xor\t", 0) == 0) xor_at = l.address, xor_word = l.word;
        if (xor_at && !store_at && l.text.rfind("sw\t", 0) == 0 && l.text.find(",4(") != std::string::npos)
            store_at = l.address;
    }
    ASSERT_TRUE(xor_at && store_at);

    // The capture run interprets work(): its poll after each return from ds_mix is watched.
    uint32_t after_call = 0;
    for (const guestsym::Line& l :
         guestsym::disassembly(fs::path(exe).replace_extension(".elf"), symbols.at("work"), symbols.at("main")))
        if (!after_call && l.text.rfind("jal\t", 0) == 0 && l.text.find("<ds_mix>") != std::string::npos)
            after_call = l.address + 8;
    ASSERT_NE(after_call, 0u);
    std::string output;
    char watch_pc[24];
    std::snprintf(watch_pc, sizeof watch_pc, "SD_WATCH_PC=%08X", after_call);
    ASSERT_NO_FATAL_FAILURE(run({}, {}, true, {watch_pc}, &output));
    int watch_lines = 0;
    for (size_t at = output.find("[sd-watch] "); at != std::string::npos; at = output.find("[sd-watch] ", at + 1)) {
        ++watch_lines;
        const std::string head = "[sd-watch] dirty_irq_before pc=" + hex(after_call).substr(2) + " cycle=";
        EXPECT_EQ(output.compare(at, head.size(), head), 0) << output.substr(at, 120);
    }
    // Eleven calls return there; the lines stop at eight.
    EXPECT_GE(watch_lines, 1) << output;
    EXPECT_LE(watch_lines, 8) << output;

    // Each window over the whole run (a pending block comparison keeps function segments out):
    // every comparison agrees.
    const std::vector<json> faithful_blocks = run({kBlockWindow}, {kBlockVerdict});
    // The call-depth probe watches ds_mix meanwhile: each native call and return crosses.
    const std::string watch = R"({"cmd":"xprobe_watch","id":14,"targets":")" + hex(symbols.at("ds_mix")) + "\"}";
    const std::vector<json> faithful_funcs =
        run({kFuncWindow, watch, R"({"cmd":"xprobe_arm","id":15,"frame_trip":100000,"stk_kb":0,"warmup":0})"},
            {kFuncVerdict, R"({"cmd":"xprobe","id":16})"});
    ASSERT_EQ(faithful_blocks.size(), 2u);
    ASSERT_EQ(faithful_funcs.size(), 5u);
    EXPECT_EQ(faithful_funcs[1]["count"], 1) << faithful_funcs[1];
    const json& probe = faithful_funcs[4]["xprobe"];
    EXPECT_EQ(probe["tripped"], 0) << probe;
    EXPECT_EQ(probe["frame_trip"], 100000) << probe;
    long crossings = 0;
    for (const json& frame : probe["summary"]) crossings += frame["cr"].get<long>();
    EXPECT_EQ(crossings, 20) << probe;  // ten calls, ten returns
    ASSERT_FALSE(probe["watched"].empty()) << probe;
    EXPECT_EQ(probe["watched"][0]["tgt"], hex(symbols.at("ds_mix"))) << probe;
    EXPECT_EQ(probe["watched"][0]["op"], "RES") << probe;
    const json& blocks = faithful_blocks[1]["lockstep"];
    const json& funcs = faithful_funcs[3]["lockstep_func"];
    EXPECT_EQ(blocks["found"], 0) << blocks;
    EXPECT_GT(blocks["blocks_checked"].get<long>(), 10) << blocks;
    EXPECT_EQ(blocks["window"], json::parse("[0,1000000]"));
    EXPECT_EQ(funcs["found"], 0) << funcs;
    // The first ds_mix call ends the segment of work() around it as a conflict; the others are leaves.
    EXPECT_GE(funcs["segments_checked"].get<long>(), 15) << funcs;

    char alter[40];
    std::snprintf(alter, sizeof alter, "0x%08X:0x%08X", xor_at, (xor_word & ~0x3Fu) | 0x21u);
    ASSERT_NO_FATAL_FAILURE(rebuild({"--test-alter", alter}));
    const std::string store = hex(store_at), out = hex(symbols.at("ds_out") + 4);
    // With the compile off no capture rebuilds the altered shard faithfully, however long the
    // program waits for its go.
    const std::vector<std::string> altered = {"PSX_OVERLAY_AUTOCOMPILE_OFF=1"};
    const std::vector<json> block_run = run({kBlockWindow}, {kBlockVerdict}, false, altered);
    ASSERT_EQ(block_run.size(), 2u);
    const json& b = block_run[1]["lockstep"];
    EXPECT_EQ(b["found"], 1) << b;
    EXPECT_EQ(b["kind"], "write-val") << b;
    EXPECT_EQ(b["pc"], store) << b;
    EXPECT_EQ(b["addr"], out) << b;
    EXPECT_NE(b["interp_expected"], b["compiled_actual"]) << b;

    const std::vector<json> func_run = run({kFuncWindow}, {kFuncVerdict}, false, altered);
    ASSERT_EQ(func_run.size(), 2u);
    const json& f = func_run[1]["lockstep_func"];
    EXPECT_EQ(f["found"], 1) << f;
    EXPECT_EQ(f["kind"], "write-val") << f;
    EXPECT_EQ(f["entry"], hex(symbols.at("ds_mix"))) << f;
    EXPECT_EQ(f["pc"], store) << f;
    EXPECT_EQ(f["addr"], out) << f;
}

}  // namespace
