/*
 * Turns hand-made guest words into capture windows and, from those, either capture file text or a
 * native library opened in this process. A build goes through function finder, emitter, compiler
 * and dynamic loader in that order and returns the message of the step that fails. The open
 * library's handle is the state the later lookups share: without one they give null or do nothing.
 * The destructor closes it, so a function pointer taken from a shard must not be called after the
 * shard is gone.
 */
#include "shardc_fixture.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

#include "codegen/overlay_loader.h"
#include "platform/process.h"
#include "tools/shardc/c_emitter.h"
#include "tools/shardc/function_finder.h"

namespace shardctest {

shardc::CaptureWindow window_of(uint32_t base, const std::vector<uint32_t>& words, const std::vector<uint32_t>& seeds) {
    shardc::CaptureWindow w;
    w.base = base;
    // Guest words are stored low byte first whatever the host's order: 0x12345678 becomes 78 56 34
    // 12.
    for (uint32_t word : words)
        for (int b = 0; b < 4; ++b) w.bytes.push_back(uint8_t(word >> (8 * b)));
    // One flag a word, not a byte, which is how capture_json turns index k back into base + 4 * k.
    w.executed.assign(words.size(), 1);
    w.seeds = seeds;
    return w;
}

std::vector<uint8_t> ram_of(const shardc::CaptureWindow& window) {
    std::vector<uint8_t> ram(size_t(8) << 20, 0);
    // The mask drops the segment bits and gives the offset in RAM, so 0x80020000 lands at 0x20000.
    // The copy has no bound of its own: the window must end within the 8 MiB.
    std::copy(window.bytes.begin(), window.bytes.end(), ram.begin() + (window.base & 0x7FFFFFu));
    return ram;
}

namespace {

std::string base64(const std::vector<uint8_t>& in) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // Missing bytes of the last group count as zero and their characters become '='. A lone
        // 0x4D gives b = 0x4D0000, whose top two groups are 19 and 16: "TQ==".
        const uint32_t b = uint32_t(in[i]) << 16 | (i + 1 < in.size() ? uint32_t(in[i + 1]) << 8 : 0) |
                           (i + 2 < in.size() ? uint32_t(in[i + 2]) : 0);
        out += kAlphabet[b >> 18];
        out += kAlphabet[(b >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(b >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[b & 63] : '=';
    }
    return out;
}

std::string pc_list(const std::vector<uint32_t>& pcs) {
    std::string out;
    for (uint32_t pc : pcs) {
        char item[16];
        std::snprintf(item, sizeof item, "\"0x%08X\"", pc);
        out += (out.empty() ? "" : ", ") + std::string(item);
    }
    return out;
}

}  // namespace

std::string capture_json(const std::vector<shardc::CaptureWindow>& windows) {
    std::string out = "[\n";
    for (size_t i = 0; i < windows.size(); ++i) {
        const shardc::CaptureWindow& w = windows[i];
        std::vector<uint32_t> executed, entries = w.seeds, kuseg, kseg1;
        for (size_t k = 0; k < w.executed.size(); ++k)
            if (w.executed[k]) executed.push_back(w.base + uint32_t(k) * 4);
        // A foreign seed is listed twice: folded to its KSEG0 address among the entries, and
        // unchanged under its own segment. 0xA0020000 enters as 0x80020000 and stays 0xA0020000
        // under kseg1. Whatever has any of the top three bits set goes to kseg1, so KSEG0
        // addresses belong in seeds.
        for (uint32_t a : w.foreign_seeds) {
            entries.push_back((a & 0x1FFFFFFFu) | 0x80000000u);
            ((a & 0xE0000000u) == 0 ? kuseg : kseg1).push_back(a);
        }
        // Sorting keeps duplicates: a seed and a foreign seed for the same word both remain.
        std::sort(entries.begin(), entries.end());
        char head[160];
        std::snprintf(head, sizeof head,
                      "  {\n    \"schema\": \"kestrivel overlay capture v3\",\n    \"load_addr\": \"0x%08X\",\n"
                      "    \"size\": %u,\n    \"guard_bytes\": 4,\n",
                      w.base, unsigned(w.bytes.size() + 4));
        std::vector<uint8_t> bytes = w.bytes;
        // The four zero guard bytes are part of the encoded data, matching the size written above,
        // which counts them too.
        bytes.insert(bytes.end(), 4, 0);
        out += head;
        out += "    \"bytes_b64\": \"" + base64(bytes) + "\",\n";
        out += "    \"executed_pcs\": [" + pc_list(executed) + "],\n";
        out += "    \"dispatch_entry_pcs\": [" + pc_list(entries) + "],\n";
        out += "    \"dispatch_entry_segments\": {\"kuseg\": [" + pc_list(kuseg) + "], \"kseg0\": [" +
               pc_list(w.seeds) + "], \"kseg1\": [" + pc_list(kseg1) + "]},\n";
        out += "    \"function_entry_pcs\": [],\n";
        out += "    \"seeds\": [" + pc_list(entries) + "]\n  }";
        out += i + 1 < windows.size() ? ",\n" : "";
    }
    return out + "\n]\n";
}

std::filesystem::path toolchain_include() { return testsupport::build_path("overlay_toolchain/include"); }

LoadedShard::~LoadedShard() {
    if (handle_) dlclose(handle_);
}

std::string LoadedShard::build(const shardc::CaptureWindow& window, const std::string& compiler,
                               const shardc::EmitOptions& options, size_t split_words) {
    const shardc::WindowFunctions found = shardc::find_functions(window, ram_of(window), split_words);
    found_ = int(found.functions.size());
    for (const shardc::SkippedEntry& s : found.skipped) {
        char line[32];
        std::snprintf(line, sizeof line, "%08X: ", s.entry);
        skipped_ += line + s.reason + "\n";
    }
    const std::string source = shardc::emit_shard_source(window, found.functions, options) + shardc::emit_pair_id(1);
    for (size_t at = 0; at < source.size();) {
        // The last line may lack a newline: find then gives npos, the minimum brings it back to
        // the source's size, and end + 1 finishes the loop.
        const size_t end = std::min(source.find('\n', at), source.size());
        longest_line_ = std::max(longest_line_, end - at);
        at = end + 1;
    }
    const std::filesystem::path c = dir_ / "shard.c", so = dir_ / "shard.so";
    testsupport::write_text(c, source);
    std::vector<std::string> argv = {compiler, "-shared", "-w", "-I", toolchain_include().string(), "-o", so.string(),
                                     c.string()};
    // The extra flags go in right after the program name; tcc runs with the common arguments
    // alone.
    if (compiler == "gcc") argv.insert(argv.begin() + 1, {"-O2", "-fPIC", "-std=c99"});
    const platform::ProcessResult r = platform::run_process(argv);
    if (!r.started || r.exit_code != 0) return compiler + " failed: " + (r.started ? r.output : r.error);
    // Binding at once makes an unresolved symbol fail here, with a message, rather than at a guest
    // call. Local scope keeps apart the equal names that several open shards export.
    handle_ = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return dlerror();
    auto init = reinterpret_cast<void (*)(void**)>(dlsym(handle_, "overlay_init"));
    if (!init) return "no overlay_init";
    init(overlay_loader_callbacks());
    return "";
}

void LoadedShard::flush_cycles() const {
    if (!handle_) return;
    if (auto flush = reinterpret_cast<void (*)()>(dlsym(handle_, "overlay_flush_cycles"))) flush();
}

void (*LoadedShard::flush_hook() const)() {
    return handle_ ? reinterpret_cast<void (*)()>(dlsym(handle_, "overlay_flush_cycles")) : nullptr;
}

LoadedShard::Func LoadedShard::function(uint32_t entry) const {
    char name[32];
    // The name must match the emitted one to the digit: eight upper-case hex digits, as in
    // func_8002000C. An entry the shard has no function for gives null.
    std::snprintf(name, sizeof name, "func_%08X", entry);
    return handle_ ? reinterpret_cast<Func>(dlsym(handle_, name)) : nullptr;
}

}  // namespace shardctest
