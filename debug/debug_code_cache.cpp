// The code cache command family: the shard loader's status, candidates, recent native calls,
// shadow comparison, function-pointer log, dispatch probe and switches, the capture dump, the
// background compiler's status and request and the kernel bless counters. The other commands of
// the family answer that they are not available in this build.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "codegen/code_provider.h"
#include "codegen/overlay_autocapture.h"
#include "codegen/overlay_autocompile.h"
#include "codegen/overlay_capture.h"
#include "codegen/overlay_loader.h"
#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "psx/interrupts.h"
#include "psx/kernel_bless.h"

void cmd_overlay_loader_status(int id, const char*) {
    int active = 0, registered = 0, regions_checked = 0, count = 0, file_found = 0;
    char cache_dir[768], game_id[64];
    uint32_t checked[8] = {}, last_crc = 0;
    overlay_loader_get_status(&active, &registered, &regions_checked, cache_dir, sizeof cache_dir, game_id,
                              sizeof game_id, checked, 8, &count, &last_crc, &file_found);
    char cache_dir_json[767], game_id_json[128], msg_json[511];
    json_escape_string(cache_dir_json, sizeof cache_dir_json, cache_dir);
    json_escape_string(game_id_json, sizeof game_id_json, game_id);
    json_escape_string(msg_json, sizeof msg_json, overlay_loader_last_msg());

    static char reply[8192];
    size_t pos = 0;
    auto put = [&](const char* fmt, auto... args) {
        if (pos >= sizeof reply) return;
        const int n = std::snprintf(reply + pos, sizeof reply - pos, fmt, args...);
        if (n > 0) pos = pos + size_t(n) < sizeof reply ? pos + size_t(n) : sizeof reply - 1;
    };
    put("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
        "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
        id, active, registered, regions_checked, last_crc, file_found, cache_dir_json, game_id_json, msg_json);
    if (regions_checked > 0) {
        put(",\"checked\":[");
        for (int i = 0; i < count && i < 8; ++i) put("%s\"0x%08X\"", i ? "," : "", checked[i]);
        put("]");
    }
    int dlls = 0, loads = 0;
    uint64_t invalidations = 0, no_manifest = 0, native = 0, misses = 0, stale = 0, revalidations = 0;
    uint32_t write_pc = 0, write_addr = 0, write_size = 0;
    overlay_loader_get_counters(&dlls, &invalidations, &no_manifest, &native, &misses, &stale, &write_pc, &write_addr,
                                &write_size, &loads, &revalidations);
    put(",\"regions\":%d,\"loads\":%d,\"invalidations\":%" PRIu64 ",\"revalidations\":%" PRIu64
        ",\"unregistered_funcs\":%" PRIu64 ",\"dispatch_native\":%" PRIu64 ",\"dispatch_interp_fallback\":%" PRIu64
        ",\"stale_blocked\":%" PRIu64 ",\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\","
        "\"last_write_size\":%u",
        dlls, loads, invalidations, revalidations, no_manifest, native, misses, stale, write_pc, write_addr, write_size);
    int valid = 0, candidates = 0, owners = 0;
    uint64_t self_mod = 0, rehashes = 0, rehash_misses = 0;
    uint32_t crc_live = 0, reval_crc = 0;
    overlay_loader_get_reload_debug(&valid, &self_mod, &candidates, &owners, &crc_live, &rehashes, &rehash_misses,
                                    &reval_crc);
    put(",\"r0_valid\":%d,\"r0_writes_since_invalid\":%" PRIu64 ",\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
        "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%" PRIu64 ",\"reval_crc_miss\":%" PRIu64
        ",\"last_reval_crc\":\"0x%08X\",\"gen_fastpath\":%" PRIu64 ",\"range_links\":%u,\"range_index_overflow\":%d,"
        "\"lazy_manifests\":%d,\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%" PRIu64
        ",\"pair_aliases\":%" PRIu64 ",\"segment_alias_interp\":%" PRIu64 ",\"segment_native\":%" PRIu64,
        valid, self_mod, uint32_t(candidates), uint32_t(owners), crc_live, rehashes, rehash_misses, reval_crc,
        overlay_loader_gen_fastpath(), overlay_loader_range_link_count(), overlay_loader_range_index_overflow(),
        overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
        overlay_loader_candidate_overflow(), overlay_loader_pair_aliases(), overlay_loader_segment_alias_interp(),
        overlay_loader_segment_native());
    uint64_t need_defer = 0, need_irq = 0, skip_none = 0, skip_sr = 0, skip_cooldown = 0, skip_nested = 0;
    psx_interrupt_delivery_diag(&need_defer, &need_irq, &skip_none, &skip_sr, &skip_cooldown, &skip_nested);
    put(",\"irq_need_defer\":%" PRIu64 ",\"irq_need_delivery\":%" PRIu64 ",\"irq_skip_none\":%" PRIu64
        ",\"irq_skip_sr\":%" PRIu64 ",\"irq_skip_cooldown\":%" PRIu64 ",\"irq_skip_nested\":%" PRIu64,
        need_defer, need_irq, skip_none, skip_sr, skip_cooldown, skip_nested);
    uint64_t unit = 0, supp = 0, none = 0, sr = 0, deliv = 0, enter = 0;
    overlay_loader_get_ci_skip_diag(&unit, &supp, &none, &sr, &deliv, &enter);
    put(",\"ci_skip_unit\":%" PRIu64 ",\"ci_skip_supp\":%" PRIu64 ",\"ci_skip_none\":%" PRIu64 ",\"ci_skip_sr\":%" PRIu64
        ",\"ci_skip_deliv\":%" PRIu64 ",\"ci_enter\":%" PRIu64 ",\"call_unit_depth\":%d",
        unit, supp, none, sr, deliv, enter, int(overlay_loader_call_unit_depth()));
    put(",\"image_warm_loaded\":%d,\"image_warm_pending\":%d}", int(g_overlay_image_warm_loaded.load()),
        int(g_overlay_image_warm_pending.load()));
    debug_server_send_line(reply);
}

void cmd_overlay_capture_dump(int id, const char*) {
    overlay_capture_write_json();
    char reply[96];
    std::snprintf(reply, sizeof reply, "{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, overlay_capture_count());
    debug_server_send_line(reply);
}

void cmd_autocompile_status(int id, const char*) {
    int enabled = 0, active = 0, write_state = 0, job = 0, pending = 0;
    uint32_t requests = 0, backoff = 0, futile = 0, job_attempts = 0, pending_attempts = 0;
    uint64_t dispatch_delta = 0;
    overlay_autocapture_get_status(&enabled, &requests, &dispatch_delta);
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_gates(&active, &write_state, &job, &job_attempts, &pending, &pending_attempts);
    const uint64_t since = overlay_autocapture_ms_since_sample();
    static char compile[4096];
    if (autocompile_status_json(compile, sizeof compile) <= 0) std::snprintf(compile, sizeof compile, "{}");
    static char reply[6144];
    std::snprintf(reply, sizeof reply,
                  "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,"
                  "\"backoff_mult\":%u,\"last_pressure\":%" PRIu64 ",\"last_insns_pressure\":%" PRIu64
                  ",\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\",\"ms_since_sample\":%" PRIu64
                  ",\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,\"write_job_attempts\":%u,"
                  "\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}",
                  id, enabled, requests, futile, backoff, dispatch_delta, overlay_autocapture_last_insns_delta(),
                  enabled && since > 30000 ? 1 : 0, overlay_autocapture_gate_name(), since, active, write_state, job,
                  job_attempts, pending, pending_attempts, compile);
    debug_server_send_line(reply);
}

void cmd_autocompile_run(int id, const char*) {
    const PsxCodeProvider* provider = code_provider_active();
    const int started = provider->request ? provider->request() : 0;
    char reply[160];
    std::snprintf(reply, sizeof reply, "{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started,
                  provider->name ? provider->name : "");
    debug_server_send_line(reply);
}

namespace {

// Sends {"id":..,"ok":true,"<key>":<json>} for a rendering of the loader.
void send_rendering(int id, const char* key, const char* json) {
    const size_t room = std::strlen(json) + std::strlen(key) + 64;
    std::unique_ptr<char[]> reply(new (std::nothrow) char[room]);
    if (!reply) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", id);
        return;
    }
    std::snprintf(reply.get(), room, "{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, json);
    debug_server_send_line(reply.get());
}

}  // namespace

void cmd_overlay_candidates(int id, const char* line) {
    static char json[65536];
    uint32_t pc = 0;
    if (!debug_get_hex(line, "pc", &pc)) {
        overlay_loader_dump_candidates(json, sizeof json);
    } else if (json_get_int(line, "lazy", 0) != 0) {
        overlay_loader_dump_lazy_at(pc, json, sizeof json);
    } else {
        overlay_loader_dump_candidates_at(pc, json, sizeof json);
    }
    send_rendering(id, "candidates", json);
}

void cmd_overlay_native_ring(int id, const char*) {
    constexpr int kRingBuffer = 2 * 1024 * 1024;
    std::unique_ptr<char[]> json(new (std::nothrow) char[kRingBuffer]);
    if (!json) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", id);
        return;
    }
    overlay_loader_dump_native_ring(json.get(), kRingBuffer);
    send_rendering(id, "ring", json.get());
}

void cmd_overlay_shadow_dump(int id, const char*) {
    static char json[262144];
    overlay_loader_dump_shadow(json, sizeof json);
    send_rendering(id, "shadow", json);
}

void cmd_overlay_shadow_detail(int id, const char*) {
    static char json[8192];
    overlay_loader_dump_shadow_detail(json, sizeof json);
    send_rendering(id, "detail", json);
}

void cmd_overlay_fp_dump(int id, const char* line) {
    char path[512];
    if (!json_get_str(line, "path", path, sizeof path)) std::snprintf(path, sizeof path, "overlay_fp.json");
    const uint32_t written = overlay_loader_write_fp_file(path);
    char path_json[1024];
    json_escape_string(path_json, sizeof path_json, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, path_json,
                          written == 0xFFFFFFFFu ? -1 : int(written));
}

void cmd_overlay_cps_probe(int id, const char* line) {
    uint32_t addr = 0;
    if (debug_get_hex(line, "addr", &addr)) overlay_loader_cps_probe_set(addr);
    uint32_t probe_pc = 0, found = 0;
    uint64_t hits = 0;
    int32_t index = 0, ranges = 0, matched = 0, outcome = 0, in_range = 0;
    overlay_loader_cps_probe_get(&probe_pc, &hits, &found, &index, &ranges, &matched, &outcome, &in_range);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%" PRIu64
                          ",\"chosen_addr\":\"0x%08X\",\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,"
                          "\"crc_matched\":%d,\"outcome\":%d}",
                          id, probe_pc, hits, found, index, ranges, in_range, matched, outcome);
}

void cmd_overlay_native_on(int id, const char*) {
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}", id, overlay_loader_get_native_exec());
}

void cmd_overlay_native_off(int id, const char*) {
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}", id, overlay_loader_get_native_exec());
}

void cmd_overlay_diff_on(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}", id, overlay_loader_set_diff_mode(1));
}

void cmd_overlay_diff_off(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}", id, overlay_loader_set_diff_mode(0));
}

void cmd_kernel_bless(int id, const char*) {
    uint64_t v[8];
    psx_kernel_bless_stats(v);
    char reply[512];
    std::snprintf(reply, sizeof reply,
                  "{\"id\":%d,\"ok\":true,\"entries\":%" PRIu64 ",\"clean\":%" PRIu64 ",\"mismatch\":%" PRIu64
                  ",\"native_hits\":%" PRIu64 ",\"verifies\":%" PRIu64 ",\"invalidations\":%" PRIu64
                  ",\"patch_ranges\":%" PRIu64 ",\"patch_skips\":%" PRIu64 "}",
                  id, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    debug_server_send_line(reply);
}
