#include "shardc_fixture.h"

#include <dlfcn.h>

#include <cstdio>

#include "codegen/overlay_loader.h"
#include "platform/process.h"
#include "tools/shardc/c_emitter.h"
#include "tools/shardc/function_finder.h"

namespace shardctest {

shardc::CaptureWindow window_of(uint32_t base, const std::vector<uint32_t>& words, const std::vector<uint32_t>& seeds) {
    shardc::CaptureWindow w;
    w.base = base;
    for (uint32_t word : words)
        for (int b = 0; b < 4; ++b) w.bytes.push_back(uint8_t(word >> (8 * b)));
    w.executed.assign(words.size(), 1);
    w.seeds = seeds;
    return w;
}

std::vector<uint8_t> ram_of(const shardc::CaptureWindow& window) {
    std::vector<uint8_t> ram(size_t(8) << 20, 0);
    std::copy(window.bytes.begin(), window.bytes.end(), ram.begin() + (window.base & 0x7FFFFFu));
    return ram;
}

std::filesystem::path toolchain_include() { return testsupport::build_path("overlay_toolchain/include"); }

LoadedShard::~LoadedShard() {
    if (handle_) dlclose(handle_);
}

std::string LoadedShard::build(const shardc::CaptureWindow& window, const std::string& compiler) {
    const shardc::WindowFunctions found = shardc::find_functions(window, ram_of(window));
    found_ = int(found.functions.size());
    for (const shardc::SkippedEntry& s : found.skipped) {
        char line[32];
        std::snprintf(line, sizeof line, "%08X: ", s.entry);
        skipped_ += line + s.reason + "\n";
    }
    const std::string source = shardc::emit_shard_source(window, found.functions) + shardc::emit_pair_id(1);
    const std::filesystem::path c = dir_ / "shard.c", so = dir_ / "shard.so";
    testsupport::write_text(c, source);
    std::vector<std::string> argv = {compiler, "-shared", "-w", "-I", toolchain_include().string(), "-o", so.string(),
                                     c.string()};
    if (compiler == "gcc") argv.insert(argv.begin() + 1, {"-O2", "-fPIC", "-std=c99"});
    const platform::ProcessResult r = platform::run_process(argv);
    if (!r.started || r.exit_code != 0) return compiler + " failed: " + (r.started ? r.output : r.error);
    handle_ = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return dlerror();
    auto init = reinterpret_cast<void (*)(void**)>(dlsym(handle_, "overlay_init"));
    if (!init) return "no overlay_init";
    init(overlay_loader_callbacks());
    return "";
}

LoadedShard::Func LoadedShard::function(uint32_t entry) const {
    char name[32];
    std::snprintf(name, sizeof name, "func_%08X", entry);
    return handle_ ? reinterpret_cast<Func>(dlsym(handle_, name)) : nullptr;
}

}  // namespace shardctest
