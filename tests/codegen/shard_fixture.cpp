/*
 * Builds a shard from the fixture source with a real compiler, files it in a temporary cache
 * folder next to a manifest, and lets a test dispatch guest calls into it. The overlay's words are
 * the shared source: their checksum goes into both the shard's name and its manifest, and the same
 * words are written to guest RAM. Tests that need a fresh process start this same binary again,
 * filtered to one test.
 */
#include "shard_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "codegen/overlay_loader.h"
#include "platform/process.h"
#include "psx/checksum.h"
#include "psx/memory.h"
#include "time_scale.h"
#include "tests/guest/overlay_fixture.h"

namespace shardtest {

// Only the variable's presence counts, so even an empty value marks a child. It is what stops
// SHARD_CHILD from spawning again inside the child.
bool in_child() { return std::getenv("KESTRIVEL_SHARD_CHILD") != nullptr; }

ChildRun run_child(const std::string& test, const std::vector<std::string>& env) {
    platform::ProcessOptions opt;
    opt.env = env;
    opt.env.push_back("KESTRIVEL_SHARD_CHILD=1");
    // A guard against a hung child only, which a loaded machine may stretch many times.
    opt.timeout_ms = testsupport::scaled_ms(600000);
    const platform::ProcessResult r = platform::run_process({"/proc/self/exe", "--gtest_filter=" + test}, opt);
    ChildRun out;
    out.output = r.started ? r.output : r.error;
    if (r.timed_out) out.output += "\nthe child still ran after " + testsupport::scaled_seconds(600) + " s";
    // A child that never started, timed out or died from a signal reports -1, so a caller
    // comparing with 0 sees a failure in each case.
    out.exit_code = r.started && !r.timed_out && r.term_signal == 0 ? r.exit_code : -1;
    return out;
}

void rerun_in_child(const std::vector<std::string>& env) {
    // Needs a running test: gtest returns null here outside one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const ChildRun r = run_child(std::string(info->test_suite_name()) + "." + info->name(), env);
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

std::vector<uint32_t> overlay_words() { return OVL_WORDS; }

uint32_t overlay_crc() {
    const std::vector<uint32_t> w = overlay_words();
    return crc32_compute(w.data(), w.size() * 4);  // little-endian host, as guest RAM holds them
}

std::string overlay_manifest(uint32_t entry) {
    char text[96];
    // The R line's length is in bytes, four per word: three words would give 0000000C.
    std::snprintf(text, sizeof text, "F %08X %08X\nR %08X %08X\n", entry, overlay_crc(), entry, OVL_WORD_COUNT * 4);
    return text;
}

std::filesystem::path Cache::folder(const std::string& tier, const std::string& sub) const {
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg19_68ad6057_gc%08x_f0", kConfigHash);
    std::filesystem::path f = root() / kGame / tier / "linux-x64" / tag;
    return sub.empty() ? f : f / sub;
}

std::string compile_fixture(const std::string& compiler, const std::filesystem::path& out,
                            const std::vector<std::string>& defines) {
    std::vector<std::string> argv = {compiler, "-shared", "-o", out.string()};
    if (compiler != "tcc") argv.insert(argv.end(), {"-fPIC", "-O1"});
    for (const std::string& d : defines) argv.push_back("-D" + d);
    argv.push_back(testsupport::source_path("tests/codegen/shards/overlay_fixture.c").string());
    const platform::ProcessResult r = platform::run_process(argv);
    if (r.started && r.exit_code == 0) return "";
    return r.started ? r.output : r.error;
}

std::filesystem::path Cache::add(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& manifest, const std::vector<std::string>& defines,
                                 const std::string& compiler) const {
    std::filesystem::create_directories(folder);
    const std::filesystem::path so = folder / name;
    const std::string failure = compile_fixture(compiler, so, defines);
    // This check is non-fatal, so the manifest is written even when compilation failed.
    EXPECT_EQ(failure, "") << so;
    std::filesystem::path ranges = so;
    ranges.replace_extension(".ranges");
    testsupport::write_text(ranges, manifest);
    return so;
}

std::filesystem::path Cache::add_overlay(const std::string& tier, const std::vector<std::string>& defines) const {
    char name[32];
    // The address in the name is fixed and equals overlay_manifest's default entry, so name and
    // manifest agree.
    std::snprintf(name, sizeof name, "80100000_%08x.so", overlay_crc());
    return add(folder(tier), name, overlay_manifest(), defines, tier == "tcc" ? "tcc" : "gcc");
}

void Machine::init_loader(const Cache& cache) { overlay_loader_init(cache.root().c_str(), kGame, kConfigHash); }

void Machine::place_overlay() {
    uint32_t a = OVL_ENTRY;
    for (uint32_t w : overlay_words()) {
        psx_host_write_word(a, w);
        a += 4;
    }
}

int Machine::call(uint32_t a0, uint32_t a1, uint32_t address) {
    // By MIPS convention 4 and 5 carry the first two arguments, 29 the stack pointer and 31 the
    // return address. Other registers keep what an earlier call left.
    cpu.gpr[4] = a0;
    cpu.gpr[5] = a1;
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = kReturn;
    return overlay_loader_dispatch(&cpu, address);
}

}  // namespace shardtest
