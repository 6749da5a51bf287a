// shardc: translates the guest code of overlay captures into native shards for the shard cache.
//
//   shardc --game GAME.TOML|ID [--config-hash HEX] [--tier gcc|tcc] [--captures FILE] [--cache-dir DIR]
//          [--compiler PROGRAM] [--runtime-include DIR] [--recompiler PATH] [--timing on|off]
//          [--opt-level 0-3] [--jobs N] [--unit-kb N] [--unit-cpu-ms N] [--split-words N]
//
// --game names the title's game.toml, from which the game id and the configuration hash the shard
// loader keys its cache with are taken (a --config-hash that differs is refused), or a game id,
// whose hash is then the one its cache folders already hold unless --config-hash gives it.
// Besides the capture file, every earlier snapshot kept beside it (the file's name + ".d") is
// read, so a rebuild keeps the functions earlier runs captured.
//
// With [recompiler] lockstep_hooks = true in the game.toml (which enters the configuration hash),
// the shards call the runtime's lockstep comparison at every block leader and around every
// function. --test-alter ADDRESS:WORD translates WORD in place of the captured word at ADDRESS, a
// test hook that gives the comparison a difference to find.
//
// --timing on makes the shards charge guest cycles exactly as the interpreter does (load credits,
// bus timing of every load, the multiply unit, instruction-cache refills), so that the shadow
// comparison can hold them equal; on the CRC table loop the shards take about a fifth more host
// instructions than without it.
// --opt-level sets gcc's -O level (2 by default); tests that check what a shard does rather than
// how fast it runs take 1, which compiles a timing shard in about a third of the time.
// With gcc a region's functions are split into units of about --unit-kb KiB of C (64 by default),
// compiled at once by up to --jobs compilers (one per core by default) at nice 10 or lower, into
// objects kept under the tier folder's .units folder and linked into the region's shard. A unit's
// compile runs out of time once its compiler used --unit-cpu-ms of processor time (300000 by
// default), counted from its own start, or ran twelve times that long. A unit
// that fails, or a stop signal, leaves the shard of the units built: published, so that the next
// start runs them, and kept, so that the next compile builds only the rest. tcc builds each region
// as one unit. With gcc a function of more than --split-words guest words (128 by default, 0: none;
// and none under the lockstep hooks) is compiled in parts of about that many, so that no unit holds
// megabytes of one function; a part hands over to the next without the dispatcher, so the parts run
// on the cycles the whole function would.
// The capture file defaults to $PSX_OVERLAY_CAPTURES and the cache folder to
// $PSX_OVERLAY_CACHE_DIR. Every output line follows the autocompile line protocol; the exit
// code is 0 only when no shard failed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "tools/shardc/c_emitter.h"
#include "tools/shardc/capture_reader.h"
#include "tools/shardc/function_finder.h"
#include "tools/shardc/game_identity.h"
#include "tools/shardc/shard_name.h"
#include "tools/shardc/shard_publish.h"
#include "tools/shardc/unit_build.h"

#ifndef SHARDC_DEFAULT_INCLUDE
#define SHARDC_DEFAULT_INCLUDE ""
#endif

namespace {

using platform::log_raw_stdout;

struct Counts {
    unsigned ok = 0, failed = 0, skipped = 0;
};

int finish(const Counts& n) {
    if (const int sig = shardc::publish_stop_signal()) {
        log_raw_stdout("shardc: stopped by signal %d\n", sig);
        return 128 + sig;
    }
    log_raw_stdout("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u\n", n.ok, n.failed, n.skipped);
    return n.failed == 0 ? 0 : 1;
}

int usage(const std::string& why) {
    platform::log_error("shardc: %s", why.c_str());
    platform::log_error(
        "usage: shardc --game GAME.TOML|ID [--config-hash HEX] [--tier gcc|tcc] [--captures FILE] [--cache-dir DIR] "
        "[--compiler PROGRAM] [--runtime-include DIR] [--recompiler PATH] [--timing on|off] [--opt-level 0-3] "
        "[--jobs N] [--unit-kb N] [--unit-cpu-ms N] [--split-words N]");
    return 2;
}

bool parse_hex32(const std::string& s, uint32_t* out) {
    std::string t = s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0 ? s.substr(2) : s;
    if (t.empty() || t.size() > 8) return false;
    uint32_t v = 0;
    for (char ch : t) {
        const int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                      : (ch >= 'a' && ch <= 'f')                   ? ch - 'a' + 10
                      : (ch >= 'A' && ch <= 'F')                   ? ch - 'A' + 10
                                                                   : -1;
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    *out = v;
    return true;
}

// A count of 1 to limit in decimal.
bool parse_count(const std::string& s, unsigned limit, unsigned* out) {
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long v = std::stoul(s);
    if (v < 1 || v > limit) return false;
    *out = unsigned(v);
    return true;
}

const char* env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The snapshots kept beside the capture file, oldest name first; unreadable ones are reported.
void read_snapshots(const std::string& captures, std::vector<shardc::CaptureWindow>* windows) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(captures + ".d", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        std::vector<shardc::CaptureWindow> more;
        std::string error;
        if (!shardc::capture_read(f.string(), &more, &error)) {
            log_raw_stdout("shardc: skipped snapshot %s\n", error.c_str());
            continue;
        }
        windows->insert(windows->end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::log_init();
    shardc::publish_stop_on_signals();
    shardc::publish_at_low_priority();
    shardc::PublishTarget target;
    target.tier = "gcc";
    target.include_dir = SHARDC_DEFAULT_INCLUDE;
    target.cache_root = env_or_empty("PSX_OVERLAY_CACHE_DIR");
    std::string captures = env_or_empty("PSX_OVERLAY_CAPTURES"), recompiler, game;
    std::optional<uint32_t> given_hash;
    bool opt_level_given = false, unit_kb_given = false, split_given = false;
    unsigned compilers = std::max(1u, std::thread::hardware_concurrency()), unit_kb = 64;
    unsigned split_words = unsigned(shardc::kSplitWords);
    shardc::EmitOptions emit;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return usage("overlay capture to native shards"), 0;
        if (i + 1 >= argc) return usage("option " + a + " needs a value");
        const std::string v = argv[++i];
        if (a == "--captures") captures = v;
        else if (a == "--game") game = v;
        else if (a == "--tier") target.tier = v;
        else if (a == "--cache-dir") target.cache_root = v;
        else if (a == "--compiler") target.compiler = v;
        else if (a == "--runtime-include") target.include_dir = v;
        else if (a == "--recompiler") recompiler = v;
        else if (a == "--timing") {
            if (v != "on" && v != "off") return usage("--timing \"" + v + "\" is neither on nor off");
            emit.timing = v == "on";
        }
        else if (a == "--opt-level") {
            if (v.size() != 1 || v[0] < '0' || v[0] > '3') return usage("--opt-level \"" + v + "\" is not 0 to 3");
            target.opt_level = v[0] - '0';
            opt_level_given = true;
        }
        else if (a == "--jobs") {
            if (!parse_count(v, 256, &compilers)) return usage("--jobs \"" + v + "\" is not 1 to 256");
        }
        else if (a == "--unit-kb") {
            if (!parse_count(v, 65536, &unit_kb)) return usage("--unit-kb \"" + v + "\" is not 1 to 65536");
            unit_kb_given = true;
        }
        else if (a == "--unit-cpu-ms") {
            if (!parse_count(v, 999999, &target.unit_cpu_ms))
                return usage("--unit-cpu-ms \"" + v + "\" is not 1 to 999999");
        }
        else if (a == "--split-words") {
            if (v == "0") split_words = 0;
            else if (!parse_count(v, unsigned(shardc::kMaxFunctionWords), &split_words))
                return usage("--split-words \"" + v + "\" is not 0 to 32768");
            split_given = true;
        }
        else if (a == "--test-alter") {
            // ADDRESS:WORD, for the lockstep tests only.
            const size_t colon = v.find(':');
            if (colon == std::string::npos || !parse_hex32(v.substr(0, colon), &emit.alter_address) ||
                !parse_hex32(v.substr(colon + 1), &emit.alter_word) || emit.alter_address == 0)
                return usage("--test-alter \"" + v + "\" is not ADDRESS:WORD in hex");
        }
        else if (a == "--config-hash") {
            uint32_t hash = 0;
            if (!parse_hex32(v, &hash)) return usage("--config-hash \"" + v + "\" is not a 32-bit hex number");
            given_hash = hash;
        } else {
            return usage("unknown option " + a);
        }
    }
    if (opt_level_given && target.tier != "gcc") return usage("--opt-level sets gcc's -O level; tcc has none");
    if (unit_kb_given && target.tier != "gcc") return usage("--unit-kb splits gcc's compiles; tcc builds a region whole");
    if (split_given && target.tier != "gcc")
        return usage("--split-words splits gcc's compiles; tcc builds a function whole");
    if (game.empty()) return usage("--game is required");
    if (captures.empty()) return usage("no capture file (--captures or PSX_OVERLAY_CAPTURES)");
    if (target.cache_root.empty()) return usage("no cache folder (--cache-dir or PSX_OVERLAY_CACHE_DIR)");
    const shardc::GameIdentity identity = shardc::resolve_game(game, given_hash, target.cache_root);
    if (!identity.error.empty()) {
        platform::log_error("shardc: %s", identity.error.c_str());
        return 2;
    }
    if (!identity.note.empty()) log_raw_stdout("shardc: %s\n", identity.note.c_str());
    target.game = identity.game;
    target.config_hash = identity.config_hash;
    emit.vsync_query_entry = identity.vsync_query_func;
    emit.immediate_sites = identity.immediate_sites;
    emit.clamp_sites = identity.clamp_sites;
    emit.hook_sites = identity.hook_sites;
    emit.data_shard_funcs = identity.data_shard_funcs;
    emit.sprite_tag_funcs = identity.sprite_tag_funcs;
    emit.lockstep = identity.lockstep_hooks;
    if (const std::string bad = shardc::check_target(target); !bad.empty()) return usage(bad);
    std::error_code ec;
    if (!recompiler.empty() && !std::filesystem::exists(recompiler, ec))
        return usage("--recompiler \"" + recompiler + "\" does not exist");
    if (target.include_dir.empty() || !std::filesystem::exists(target.include_dir + "/kestrivel_shard_abi.h", ec))
        return usage("--runtime-include \"" + target.include_dir + "\" holds no kestrivel_shard_abi.h");

    Counts n;
    std::vector<shardc::CaptureWindow> windows;
    std::string error;
    if (!shardc::capture_read(captures, &windows, &error)) {
        log_raw_stdout("SHARD FAIL [capture] %s\n", error.c_str());
        ++n.failed;
        return finish(n);
    }
    read_snapshots(captures, &windows);
    windows = shardc::capture_merge(std::move(windows));
    std::vector<uint8_t> ram(size_t(8) << 20, 0);
    for (const shardc::CaptureWindow& w : windows)
        std::copy(w.bytes.begin(), w.bytes.end(), ram.begin() + (w.base & 0x7FFFFFu));

    // Every window's source first, then the compiles, shortest first and those of regions with no
    // shard yet before rebuilds: the runtime loads each shard as it is published, and a program
    // that just loaded an overlay waits for it, not for a larger rebuild of code that already runs.
    struct Job {
        uint32_t region = 0, crc = 0;
        unsigned functions = 0;
        bool rebuild = false, in_units = false;
        std::string source, manifest;  // the region as one source
        shardc::UnitJob units;          // or in units
        size_t size() const {
            size_t bytes = source.size();
            for (const std::string& u : units.units) bytes += u.size();
            return bytes;
        }
    };
    std::vector<Job> jobs;
    std::set<std::pair<uint32_t, uint32_t>> names;  // (region, CRC) given to a window of this run
    for (const shardc::CaptureWindow& w : windows) {
        if (shardc::publish_stop_signal()) break;
        // Windows of other code at the same place overwrite each other in the image: each sees its own.
        std::copy(w.bytes.begin(), w.bytes.end(), ram.begin() + (w.base & 0x7FFFFFu));
        const shardc::WindowFunctions found =
            shardc::find_functions(w, ram, target.tier == "gcc" && !emit.lockstep ? size_t(split_words) : 0);
        for (const shardc::SkippedEntry& s : found.skipped)
            log_raw_stdout("shardc: skipped function 0x%08X: %s\n", s.entry, s.reason.c_str());
        n.skipped += unsigned(found.skipped.size());
        if (found.functions.empty()) continue;
        std::vector<OverlayManifestFunc> manifest;
        for (const shardc::GuestFunction& f : found.functions) manifest.push_back(f.manifest);
        Job job;
        job.region = w.base & 0x1FFFFFFFu;
        job.crc = shardc::shard_name_crc(target, job.region, w, manifest, names);
        names.insert({job.region, job.crc});
        job.functions = unsigned(found.functions.size());
        // A region of one unit compiles as one source, straight into its library.
        shardc::ShardUnits split;
        if (target.tier == "gcc") split = shardc::emit_shard_units(w, found.functions, emit, size_t(unit_kb) * 1024);
        job.in_units = split.units.size() > 1;
        if (job.in_units) {
            job.units.region = job.region;
            job.units.crc = job.crc;
            job.units.head = std::move(split.head);
            job.units.units = std::move(split.units);
            for (const std::vector<size_t>& members : split.functions) {
                job.units.functions.emplace_back();
                for (const size_t i : members) job.units.functions.back().push_back(manifest[i]);
            }
            job.manifest = shardc::units_manifest(job.units, std::vector<bool>(job.units.units.size(), true));
        } else {
            job.source = shardc::emit_shard_source(w, found.functions, emit);
            const uint64_t pair = shardc::pair_id_of(job.source + shardc::manifest_text(manifest, 0));
            job.source += shardc::emit_pair_id(pair);
            job.manifest = shardc::manifest_text(manifest, pair);
        }
        // A shard built from the same source is there already: republishing it would only make the
        // runtime load it again.
        if (shardc::already_published(target, job.region, job.crc, job.manifest)) {
            log_raw_stdout("shardc: region 0x%08X is published already (%u function(s))\n", job.region, job.functions);
            n.ok += job.functions;
            continue;
        }
        job.rebuild = shardc::shard_present(target, job.region, job.crc);
        jobs.push_back(std::move(job));
    }
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
        return a.rebuild != b.rebuild ? b.rebuild : a.size() < b.size();
    });
    for (const Job& job : jobs) {
        if (shardc::publish_stop_signal()) break;
        if (job.in_units) {
            const shardc::UnitsResult r = shardc::publish_units(target, job.units, compilers);
            if (r.publish.ok) {
                log_raw_stdout("PSX_SHARD_PUBLISHED %s\n", r.publish.path.c_str());
                n.ok += r.functions;
            }
            for (const shardc::UnitFailure& f : r.failed) {
                log_raw_stdout("COMPILE ERROR: %s\n", f.compile_error.c_str());
                log_raw_stdout("SHARD FAIL [compile] region 0x%08X unit %zu: %zu function(s) not built\n", job.region,
                               f.unit, job.units.functions[f.unit].size());
                n.failed += unsigned(job.units.functions[f.unit].size());
            }
            if (r.cancelled) {
                log_raw_stdout("shardc: region 0x%08X cancelled: compile stopped by signal %d (%u of %u function(s) "
                               "built)\n",
                               job.region, shardc::publish_stop_signal(), r.functions, job.functions);
                break;
            }
            if (!r.publish.ok && r.failed.empty()) {
                const std::string why = !r.publish.compile_error.empty() ? r.publish.compile_error : r.publish.failure;
                log_raw_stdout("SHARD FAIL [publish] region 0x%08X: %s\n", job.region, why.c_str());
                n.failed += job.functions;
            }
            continue;
        }
        const shardc::PublishResult r = shardc::publish_shard(target, job.region, job.crc, job.source, job.manifest);
        if (r.cancelled) {
            log_raw_stdout("shardc: region 0x%08X cancelled: compile stopped by signal %d\n", job.region,
                           shardc::publish_stop_signal());
            break;
        }
        if (r.ok) {
            log_raw_stdout("PSX_SHARD_PUBLISHED %s\n", r.path.c_str());
            n.ok += job.functions;
        } else if (!r.compile_error.empty()) {
            log_raw_stdout("COMPILE ERROR: %s\n", r.compile_error.c_str());
            log_raw_stdout("SHARD FAIL [compile] region 0x%08X: %u function(s) not built\n", job.region, job.functions);
            n.failed += job.functions;
        } else {
            log_raw_stdout("SHARD FAIL [publish] region 0x%08X: %s\n", job.region, r.failure.c_str());
            n.failed += job.functions;
        }
    }
    return finish(n);
}
