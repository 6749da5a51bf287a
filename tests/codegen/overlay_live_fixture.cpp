/*
 * Prepares a program folder, then starts the program in it and drives it with JSON commands.
 * Fixture comes first, since LiveRun builds its command line from the folder, disc and
 * configuration path it is handed. The readers and set_control all go through ask, so a missing
 * reply is handled in one place, and callers can poll them until the guest reaches a state.
 */
#include "overlay_live_fixture.h"

#include <chrono>
#include <cstdio>

#include "config/codegen_hash.h"
#include "config/game_config.h"
#include "platform/text.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace livetest {

fs::path guest_file(const std::string& name) { return testsupport::guest_exe("overlay_live").parent_path() / name; }

uint32_t hex_word(const json& v) { return uint32_t(std::stoul(v.get<std::string>(), nullptr, 16)); }

namespace {

std::vector<std::string> live_argv(testsupport::ProgramFolder& p, const fs::path& disc, const fs::path& game,
                                   const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                     (p.dir / "data").string(), "--game", game.string(), "--disc", disc.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

platform::ProcessOptions live_options(testsupport::ProgramFolder& p, std::vector<std::string> env) {
    platform::ProcessOptions options = p.run_options(std::move(env));
    options.timeout_ms = 300000;
    return options;
}

}  // namespace

LiveRun::LiveRun(testsupport::ProgramFolder& p, const fs::path& disc, const fs::path& game, std::vector<std::string> env,
                 std::vector<std::string> extra)
    : run_(live_argv(p, disc, game, extra), live_options(p, std::move(env))) {}

LiveRun::~LiveRun() = default;

// An empty reply becomes an empty object. Text that is not JSON gives a discarded value instead of
// a parse exception, so check the type or use contains before reading fields.
json LiveRun::ask(const std::string& line) const {
    const std::string reply = run_.request(line);
    return json::parse(reply.empty() ? "{}" : reply, nullptr, false);
}

// Without a word in the reply the result is 0xFFFFFFFF, which equals no phase number, so a wait on
// kPhase just polls again.
uint32_t LiveRun::word(uint32_t addr) const {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", addr);
    const json r = ask(std::string(R"({"cmd":"mem_words","id":1,"addr":")") + text + "\",\"count\":1}");
    return r.contains("words") && !r["words"].empty() ? hex_word(r["words"][0]) : 0xFFFFFFFFu;
}

void LiveRun::set_control(int phase) const {
    char text[16];
    // The control words lie four bytes apart and phases count from 1: phase 3 writes 0x800F0808.
    std::snprintf(text, sizeof text, "%08X", kControl + 4u * uint32_t(phase - 1));
    ask(std::string(R"({"cmd":"write_ram","id":2,"addr":")") + text + "\",\"val\":\"1\"}");
}

uint64_t LiveRun::native() const {
    return ask(R"({"cmd":"overlay_loader_status","id":3})").value("dispatch_native", 0ull);
}

std::vector<uint32_t> LiveRun::mailbox() const {
    const json r = ask(R"({"cmd":"mem_words","id":4,"addr":"800F0000","count":32})");
    std::vector<uint32_t> all;
    for (const auto& w : r["words"]) all.push_back(hex_word(w));
    // Word 3 holds the number of results, which start at word 4. With 32 words read, at most 28
    // fit; a larger count gives an empty list. The size test must come first, or the unsigned
    // subtraction would wrap.
    if (all.size() < 4 || all[3] > all.size() - 4) return {};
    return std::vector<uint32_t>(all.begin() + 4, all.begin() + 4 + all[3]);
}

platform::ProcessResult LiveRun::finish() { return run_.finish(); }

Fixture::Fixture(const std::string& shardc_options, const std::string& guest) : p(KESTRIVEL_PROGRAM) {
    std::vector<std::pair<std::string, fs::path>> files;
    if (guest == "overlay_live")
        files = {{"OVL1.BIN", guest_file("overlay_live_ovl1.bin")}, {"OVL2.BIN", guest_file("overlay_live_ovl2.bin")}};
    disc = p.boot_disc("game.iso", guest, "SLUS_000.01", files);
    game = p.game_config("game.toml", kTitle,
                         "\n[runtime]\noverlay_cache = true\noverlay_capture_history = true\n"
                         "overlay_capture_persist_dir = \"caps/history\"\n"
                         "overlay_autocompile_cmd = \"sh compile.sh\"\n");
    // The hash is taken from the file just written, so game.toml must be complete before this.
    const uint32_t hash = KestrivelV4::overlay_codegen_config_hash(KestrivelV4::load_game_config(game));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    // shardc_options follows "gcc" directly, so a non-empty value has to begin with a space, as in
    // " --timing on".
    testsupport::write_text(p.dir / "compile.sh", "exec " + platform::text_shell_quote(SHARDC_PROGRAM) + " --game " +
                                                      kTitle + " --config-hash " + hex + " --tier gcc" +
                                                      shardc_options + "\n");
}

}  // namespace livetest
