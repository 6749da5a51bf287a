// Building a region's shard from units compiled in parallel into objects kept between runs.
#include "tools/shardc/unit_build.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/process.h"
#include "tools/shardc/c_emitter.h"

namespace shardc {

namespace fs = std::filesystem;

namespace {

// The head and the link's processor time, which still run after a stop signal.
constexpr unsigned kFinishCpuMs = 60000;

std::vector<std::string> compile_argv(const PublishTarget& t, int opt_level) {
    return {t.compiler.empty() ? t.tier : t.compiler, "-O" + std::to_string(opt_level), "-fPIC", "-std=c99", "-w",
            "-c", "-I", t.include_dir};
}

// The object a unit's source compiles to: named by the source and the compile's options, so that a
// unit built before, in this run or an earlier one, is not built again.
fs::path object_of(const fs::path& folder, const std::vector<std::string>& argv, const std::string& source) {
    std::string key;
    for (const std::string& a : argv) key += a + '\n';
    char name[40];
    std::snprintf(name, sizeof name, "%016llx.o", static_cast<unsigned long long>(pair_id_of(key + source)));
    return folder / name;
}

struct Compiled {
    bool ok = false, cancelled = false;
    std::string error;
};

// One unit into its object; the work files carry our pid, so that runs at once do not meet.
Compiled compile_unit(const std::vector<std::string>& base, const std::string& source, const fs::path& object,
                      const std::string& work, const platform::ProcessOptions& options) {
    Compiled c;
    std::error_code ec;
    if (fs::is_regular_file(object, ec)) {
        c.ok = true;
        return c;
    }
    const std::string c_path = work + ".c", o_tmp = work + ".o.tmp";
    if (!platform::atomic_write_file(c_path, source, c.error)) return c;
    std::vector<std::string> argv = base;
    argv.insert(argv.end(), {"-o", o_tmp, c_path});
    const platform::ProcessResult p = platform::run_process(argv, options);
    fs::remove(c_path, ec);
    if (p.cancelled || (options.stop && *options.stop && !p.timed_out)) {
        c.cancelled = true;
    } else if (!p.started || p.timed_out || p.exit_code != 0) {
        c.error = compile_failure(argv[0], p);
    } else {
        fs::rename(o_tmp, object, ec);
        if (!ec) c.ok = true;
        else c.error = "cannot rename " + o_tmp + " to " + object.string() + ": " + ec.message();
    }
    if (!c.ok) fs::remove(o_tmp, ec);
    return c;
}

}  // namespace

std::string units_manifest(const UnitJob& job, const std::vector<bool>& included, uint64_t* pair_id) {
    std::vector<OverlayManifestFunc> functions;
    std::string text = job.head;
    for (size_t u = 0; u < job.units.size(); ++u) {
        if (!included[u]) continue;
        text += job.units[u];
        functions.insert(functions.end(), job.functions[u].begin(), job.functions[u].end());
    }
    const uint64_t pair = pair_id_of(text + manifest_text(functions, 0));
    if (pair_id) *pair_id = pair;
    return manifest_text(functions, pair);
}

UnitsResult publish_units(const PublishTarget& t, const UnitJob& job, unsigned jobs) {
    UnitsResult r;
    char region_name[16];
    std::snprintf(region_name, sizeof region_name, "%08X", job.region);
    const fs::path folder = fs::path(tier_folder(t)) / ".units" / region_name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        r.publish.failure = "cannot create " + folder.string() + ": " + ec.message();
        return r;
    }
    const std::string work = (folder / (".shardc-" + std::to_string(getpid()) + "-")).string();
    const std::vector<std::string> base = compile_argv(t, t.opt_level);
    std::vector<fs::path> objects;
    for (const std::string& unit : job.units) objects.push_back(object_of(folder, base, unit));

    // Largest first, so that the last unit to finish is a short one.
    std::vector<size_t> order(job.units.size());
    for (size_t u = 0; u < order.size(); ++u) order[u] = u;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return job.units[a].size() > job.units[b].size(); });
    std::vector<Compiled> done(job.units.size());
    std::atomic<size_t> next{0};
    platform::ProcessOptions options;
    // Counted from each compiler's own start, in processor time: one large function makes a unit
    // of megabytes that a loaded machine stretches past any wall-time limit meant for a hang.
    options.cpu_timeout_ms = t.unit_cpu_ms;
    options.timeout_ms = kWallPerCpu * t.unit_cpu_ms;
    // Each compile in its own group: a time-out or our stop ends the cc1 its driver runs too.
    options.stop = publish_stop_flag();
    const auto worker = [&] {
        for (size_t k; (k = next.fetch_add(1)) < order.size();) {
            const size_t u = order[k];
            if (publish_stop_signal()) {
                std::error_code exists;
                done[u].cancelled = !fs::is_regular_file(objects[u], exists);
                done[u].ok = !done[u].cancelled;
                continue;
            }
            done[u] = compile_unit(base, job.units[u], objects[u], work + std::to_string(u), options);
        }
    };
    std::vector<std::thread> pool;
    const unsigned n = std::max(1u, std::min<unsigned>(jobs, unsigned(order.size())));
    for (unsigned i = 1; i < n; ++i) pool.emplace_back(worker);
    worker();
    for (std::thread& th : pool) th.join();

    std::vector<bool> included(job.units.size());
    for (size_t u = 0; u < job.units.size(); ++u) {
        included[u] = done[u].ok;
        if (done[u].ok) r.functions += unsigned(job.functions[u].size());
        else if (done[u].cancelled) r.cancelled = true;
        else r.failed.push_back({u, done[u].error});
    }
    if (r.functions == 0) {
        r.publish.cancelled = r.cancelled;
        return r;
    }
    uint64_t pair = 0;
    const std::string manifest = units_manifest(job, included, &pair);
    // The head and the link: seconds at most, and in shardc's own group, so that they end with it.
    platform::ProcessOptions finish;
    finish.cpu_timeout_ms = kFinishCpuMs;
    finish.timeout_ms = kWallPerCpu * kFinishCpuMs;
    finish.own_group = false;
    const std::string head_source = job.head + emit_pair_id(pair);
    const fs::path head = object_of(folder, base, head_source);
    const Compiled h = compile_unit(base, head_source, head, work + "head", finish);
    // A stop signal reaches the head and the link too, with shardc's group: they were cut, not
    // refused, and the units built stay for the next compile to link.
    if (!h.ok && publish_stop_signal()) {
        r.cancelled = r.publish.cancelled = true;
        return r;
    }
    if (!h.ok) {
        r.publish.compile_error = h.error;
        r.functions = 0;
        return r;
    }
    const std::string so_tmp = work + "shard.so.tmp";
    std::vector<std::string> link = {base[0], "-shared", "-o", so_tmp, head.string()};
    for (size_t u = 0; u < job.units.size(); ++u)
        if (included[u]) link.push_back(objects[u].string());
    const platform::ProcessResult p = platform::run_process(link, finish);
    if ((!p.started || p.exit_code != 0) && !p.timed_out && publish_stop_signal()) {
        r.cancelled = r.publish.cancelled = true;
        fs::remove(so_tmp, ec);
        return r;
    }
    if (!p.started || p.timed_out || p.exit_code != 0) {
        r.publish.compile_error = compile_failure(link[0], p);
        r.functions = 0;
        fs::remove(so_tmp, ec);
        return r;
    }
    r.publish = install_shard(t, job.region, job.crc, so_tmp, manifest);
    if (!r.publish.ok) {
        r.functions = 0;
        return r;
    }
    // The whole region is in its library: objects of other sources of it (earlier captures, a
    // head with another pair id) are no longer needed; its own units stay for a later capture that
    // keeps some of them.
    if (r.failed.empty() && !r.cancelled) {
        std::set<fs::path> keep(objects.begin(), objects.end());
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (!keep.count(it->path()) && it->path().extension() == ".o") fs::remove(it->path(), ec);
    }
    return r;
}

}  // namespace shardc
