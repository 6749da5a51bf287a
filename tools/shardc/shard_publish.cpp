/*
 * Turns a shard's C source into a library in the tier folder, with its range manifest beside it.
 * publish_shard writes the source to a work file, runs the compiler on it and hands the temporary
 * library to install_shard, which writes the manifest and then renames the library into place. The
 * signal handler only sets a flag; the running compile watches it through its options, and
 * publish_shard tests it before and after the compile. Failures come back in PublishResult, and a
 * stop is reported there as cancelled, apart from an error.
 */
#include "tools/shardc/shard_publish.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "codegen/overlay_loader_paths.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/process.h"

namespace shardc {

namespace fs = std::filesystem;

std::string tier_folder(const PublishTarget& t) {
    char tag[64];
    // Both hashes are in the folder's name, so a change of either selects another folder and
    // shards built under the old values are not found.
    std::snprintf(tag, sizeof tag, "cg19_%08x_gc%08x_f0", overlay_loader_codegen_hash(), t.config_hash);
    return t.cache_root + "/" + t.game + "/" + t.tier + "/" + kOverlayArchAbi + "/" + tag;
}

std::string check_target(const PublishTarget& t) {
    if (t.cache_root.empty()) return "no cache folder (--cache-dir or PSX_OVERLAY_CACHE_DIR)";
    if (t.game.empty() || t.game.size() > 63) return "the game id must have 1 to 63 characters";
    // With '/' and '.' refused, the game id stays a single path component below the cache root.
    for (char ch : t.game)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_'))
            return "the game id \"" + t.game + "\" may hold only letters, digits, '-' and '_'";
    if (t.tier != "gcc" && t.tier != "tcc") return "the tier \"" + t.tier + "\" is neither gcc nor tcc";
    return "";
}

// A function at 0x80010000 with CRC 0x1234ABCD and one range of 0x40 bytes gives "F 80010000
// 1234ABCD", then "R 80010000 00000040". The text must be the same for the same input, since
// already_published compares it whole.
std::string manifest_text(const std::vector<OverlayManifestFunc>& functions, uint64_t pair_id) {
    std::string out = "# kestrivel overlay provenance hosted-v1\n";
    char line[64];
    std::snprintf(line, sizeof line, "P %016llX\n", static_cast<unsigned long long>(pair_id));
    out += line;
    for (const OverlayManifestFunc& f : functions) {
        std::snprintf(line, sizeof line, "F %08X %08X\n", f.entry, f.crc);
        out += line;
        for (int r = 0; r < f.range_count; ++r) {
            std::snprintf(line, sizeof line, "R %08X %08X\n", f.range_start[r], f.range_len[r]);
            out += line;
        }
    }
    return out;
}

uint64_t pair_id_of(const std::string& text) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char ch : text) {
        h ^= ch;
        h *= 0x100000001B3ull;
    }
    // A hash of 0 becomes 1, so a pair id is never zero.
    return h ? h : 1;
}

namespace {

// A handler may portably write only such a type; volatile makes each test read it again. Zero
// means no signal so far, and a later signal replaces an earlier one.
volatile sig_atomic_t s_stop_signal = 0;

void note_stop_signal(int sig) { s_stop_signal = sig; }

// Falls back to the first line when no line contains "error"; that may be empty, which
// compile_failure replaces with the exit status.
std::string first_error_line(const std::string& output) {
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string l = output.substr(start, end - start);
        if (l.find("error") != std::string::npos) return l;
        start = end + 1;
    }
    const size_t end = output.find('\n');
    return output.substr(0, end == std::string::npos ? output.size() : end);
}

}  // namespace

void publish_stop_on_signals() {
    struct sigaction sa {};
    sa.sa_handler = note_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

int publish_stop_signal() { return s_stop_signal; }

const volatile int* publish_stop_flag() { return &s_stop_signal; }

void publish_at_low_priority() {
    // getpriority can return -1 as a real nice value, so only errno, cleared first, tells a
    // failure. A process already at nice 15 stays there.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && now < 10) setpriority(PRIO_PROCESS, 0, 10);
}

std::string compile_failure(const std::string& program, const platform::ProcessResult& p) {
    // Whether it started is tested first, then the time-out: the output is searched only for a
    // compiler that ran to its own end.
    std::string why = !p.started ? program + ": " + p.error
                      : p.timed_out ? program + (p.out_of_cpu ? " ran out of processor time" : " ran out of time")
                                    : first_error_line(p.output);
    if (why.empty()) why = program + " exited with status " + std::to_string(p.exit_code);
    return why;
}

namespace {

fs::path published_shard(const PublishTarget& t, uint32_t region, uint32_t crc) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X", region, crc);
    return fs::path(tier_folder(t)) / (std::string(name) + kOverlayShardSuffix);
}

}  // namespace

bool shard_present(const PublishTarget& t, uint32_t region, uint32_t crc) {
    std::error_code ec;
    return fs::is_regular_file(published_shard(t, region, crc), ec);
}

bool already_published(const PublishTarget& t, uint32_t region, uint32_t crc, const std::string& manifest) {
    const fs::path so = published_shard(t, region, crc);
    fs::path ranges = so;
    ranges.replace_extension(kOverlayManifestSuffix);
    std::error_code ec;
    // Both files are required, as the manifest is written first and can exist without its library.
    if (!fs::is_regular_file(so, ec) || !fs::is_regular_file(ranges, ec)) return false;
    std::string text, why;
    return platform::read_input_file(ranges.string(), manifest.size() + 1, text, why) && text == manifest;
}

PublishResult publish_shard(const PublishTarget& t, uint32_t region, uint32_t crc, const std::string& source,
                            const std::string& manifest) {
    PublishResult r;
    const fs::path folder = tier_folder(t);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        r.failure = "cannot create " + folder.string() + ": " + ec.message();
        return r;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X", region, crc);
    // Work files never match the loader's "*_*.so" pattern.
    const std::string work = (folder / (".shardc-" + std::to_string(getpid()) + "-" + name)).string();
    // The process id keeps two runs building the same shard off each other's files. The temporary
    // library lies in the tier folder itself, so the final rename stays within one directory.
    const std::string c_path = work + ".c", so_tmp = work + ".so.tmp";
    std::string why;
    if (!platform::atomic_write_file(c_path, source, why)) {
        r.failure = why;
        return r;
    }
    if (s_stop_signal) {
        fs::remove(c_path, ec);
        r.cancelled = true;
        return r;
    }
    std::vector<std::string> argv = {t.compiler.empty() ? t.tier : t.compiler};
    const std::string level = "-O" + std::to_string(t.opt_level);
    if (t.tier == "gcc") argv.insert(argv.end(), {level, "-fPIC", "-shared", "-std=c99", "-w"});
    else argv.insert(argv.end(), {"-shared", "-w"});
    argv.insert(argv.end(), {"-I", t.include_dir, "-o", so_tmp, c_path});
    platform::ProcessOptions opt;
    opt.cpu_timeout_ms = 600000;
    // 12 times 600000 ms allows two hours of wall time.
    opt.timeout_ms = kWallPerCpu * opt.cpu_timeout_ms;
    // Its own group: a driver's time-out or our stop ends the cc1 it runs too, not the driver alone.
    opt.stop = &s_stop_signal;
    const platform::ProcessResult p = platform::run_process(argv, opt);
    fs::remove(c_path, ec);
    // Tested before the exit status, because a compiler ended by the signal would otherwise be
    // reported as a compile error. A compile that finished just as the signal came is discarded
    // too, while one that timed out remains a failure.
    if (p.cancelled || (s_stop_signal && !p.timed_out)) {
        r.cancelled = true;
        fs::remove(so_tmp, ec);
        return r;
    }
    if (!p.started || p.timed_out || p.exit_code != 0) {
        r.compile_error = compile_failure(argv[0], p);
        fs::remove(so_tmp, ec);
        return r;
    }
    return install_shard(t, region, crc, so_tmp, manifest);
}

// Takes over so_tmp: it is renamed on success and removed on either failure, so the caller has
// nothing to clean up. It must be on the tier folder's filesystem, as a rename cannot cross to
// another.
PublishResult install_shard(const PublishTarget& t, uint32_t region, uint32_t crc, const std::string& so_tmp,
                            const std::string& manifest) {
    PublishResult r;
    std::error_code ec;
    std::string why;
    const fs::path so = published_shard(t, region, crc);
    fs::path ranges = so;
    ranges.replace_extension(kOverlayManifestSuffix);
    if (!platform::atomic_write_file(ranges.string(), manifest, why)) {
        r.failure = why;
        fs::remove(so_tmp, ec);
        return r;
    }
    // A rename gives the name a new file; a library the runtime has mapped keeps its old one.
    fs::rename(so_tmp, so, ec);
    if (ec) {
        // The message is built before the removal, which overwrites ec.
        r.failure = "cannot rename " + so_tmp + " to " + so.string() + ": " + ec.message();
        fs::remove(so_tmp, ec);
        return r;
    }
    r.ok = true;
    r.path = so.string();
    return r;
}

}  // namespace shardc
