// The code cache command family: the shard loader's status, candidates, recent native calls,
// shadow comparison, function-pointer log, dispatch probe and switches, native blocks, interrupt
// suppression, the capture and dirty-region dumps, the background compiler's status and request,
// data shards, the in-game panels' state and the kernel bless counters.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "codegen/code_provider.h"
#include "codegen/overlay_autocapture.h"
#include "codegen/overlay_autocompile.h"
#include "codegen/overlay_capture.h"
#include "codegen/overlay_loader.h"
#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "host/menus/menus.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "psx/checksum.h"
#include "psx/code_guard.h"
#include "psx/cycle_clock.h"
#include "psx/data_shards.h"
#include "psx/memory.h"
#include "psx/rewind.h"
#include "psx/interrupts.h"
#include "psx/kernel_bless.h"

// Gathers the status reply from several getters, a group at a time, and appends each group to one
// shared buffer through put. Every numeric local starts at zero, so a getter that leaves an output
// untouched makes that field print as 0.
void cmd_overlay_loader_status(int id, const char*) {
    int active = 0, registered = 0, regions_checked = 0, count = 0, file_found = 0;
    char cache_dir[768], game_id[64];
    // The loader is told that checked has 8 slots, and the print loop below applies the same limit
    // of 8. The two must change together with the array size.
    uint32_t checked[8] = {}, last_crc = 0;
    overlay_loader_get_status(&active, &registered, &regions_checked, cache_dir, sizeof cache_dir, game_id,
                              sizeof game_id, checked, 8, &count, &last_crc, &file_found);
    char cache_dir_json[767], game_id_json[128], msg_json[511];
    // The directory, the id and the last message are free text that goes between quotes in the
    // reply. A Windows path with backslashes, for instance, would break the JSON if it went in
    // unescaped.
    json_escape_string(cache_dir_json, sizeof cache_dir_json, cache_dir);
    json_escape_string(game_id_json, sizeof game_id_json, game_id);
    json_escape_string(msg_json, sizeof msg_json, overlay_loader_last_msg());

    // Static storage keeps 8 KB off the stack, but it also means that calls share one buffer and
    // must not overlap. Nothing carries over between calls, since pos restarts at 0 and the first
    // put overwrites the old text.
    static char reply[8192];
    size_t pos = 0;
    // Appends formatted text at pos and leaves pos on the terminator, so the next call continues
    // the same string. The variadic arguments reach snprintf unchecked by the lambda, so each
    // conversion must match the type of its argument.
    auto put = [&](const char* fmt, auto... args) {
        if (pos >= sizeof reply) return;
        const int n = std::snprintf(reply + pos, sizeof reply - pos, fmt, args...);
        // snprintf returns the length it wanted, not the length it wrote, so pos is clamped. With
        // pos at 8000 and a 300-byte piece, 8300 is past the end and pos becomes 8191, the index
        // of the terminator. Later calls then have one byte of room and add nothing, and the
        // string stays terminated.
        if (n > 0) pos = pos + size_t(n) < sizeof reply ? pos + size_t(n) : sizeof reply - 1;
    };
    put("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
        "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
        id, active, registered, regions_checked, last_crc, file_found, cache_dir_json, game_id_json, msg_json);
    // With no regions checked the "checked" key is left out altogether, so a client must treat it
    // as optional.
    if (regions_checked > 0) {
        put(",\"checked\":[");
        // count comes from the loader and may exceed the local array, hence the second bound. The
        // comma goes before each element except the first, so no trailing comma has to be removed.
        for (int i = 0; i < count && i < 8; ++i) put("%s\"0x%08X\"", i ? "," : "", checked[i]);
        put("]");
    }
    int dlls = 0, loads = 0;
    uint64_t invalidations = 0, no_manifest = 0, native = 0, misses = 0, stale = 0, revalidations = 0;
    uint32_t write_pc = 0, write_addr = 0, write_size = 0;
    overlay_loader_get_counters(&dlls, &invalidations, &no_manifest, &native, &misses, &stale, &write_pc, &write_addr,
                                &write_size, &loads, &revalidations);
    // The argument order differs from the getter's: revalidations comes right after invalidations
    // here but last in the call above. Values are tied to keys by position alone, so a new counter
    // needs its key and its argument in matching places.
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
    // These counters come from the interrupt code, not from the loader. They sit in this reply
    // beside the loader's own ci_skip counters so that both sides of interrupt delivery are read
    // with one command.
    psx_interrupt_delivery_diag(&need_defer, &need_irq, &skip_none, &skip_sr, &skip_cooldown, &skip_nested);
    put(",\"irq_need_defer\":%" PRIu64 ",\"irq_need_delivery\":%" PRIu64 ",\"irq_skip_none\":%" PRIu64
        ",\"irq_skip_sr\":%" PRIu64 ",\"irq_skip_cooldown\":%" PRIu64 ",\"irq_skip_nested\":%" PRIu64,
        need_defer, need_irq, skip_none, skip_sr, skip_cooldown, skip_nested);
    uint64_t unit = 0, supp = 0, none = 0, sr = 0, deliv = 0, enter = 0;
    overlay_loader_get_ci_skip_diag(&unit, &supp, &none, &sr, &deliv, &enter);
    put(",\"ci_skip_unit\":%" PRIu64 ",\"ci_skip_supp\":%" PRIu64 ",\"ci_skip_none\":%" PRIu64 ",\"ci_skip_sr\":%" PRIu64
        ",\"ci_skip_deliv\":%" PRIu64 ",\"ci_enter\":%" PRIu64 ",\"call_unit_depth\":%d",
        unit, supp, none, sr, deliv, enter, int(overlay_loader_call_unit_depth()));
    // The first two flags are read with load() and cast to int, because a variadic call needs a
    // plain value that matches %d. This last piece also carries the brace that closes the whole
    // object, so new fields belong before it.
    put(",\"image_warm_loaded\":%d,\"image_warm_pending\":%d,\"image_warm_held\":%d}",
        int(g_overlay_image_warm_loaded.load()), int(g_overlay_image_warm_pending.load()),
        overlay_loader_image_warm_held());
    debug_server_send_line(reply);
}

void cmd_overlay_capture_dump(int id, const char*) {
    // The file is written first and the entry count is read afterwards, so the reply gives the
    // count as it stands after the dump.
    overlay_capture_write_json();
    char reply[96];
    std::snprintf(reply, sizeof reply, "{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, overlay_capture_count());
    debug_server_send_line(reply);
}

// Merges three autocapture getters and the compiler's own JSON into one reply. The dispatch delta
// is published under the key last_pressure and the request count under triggers.
void cmd_autocompile_status(int id, const char*) {
    int enabled = 0, active = 0, write_state = 0, job = 0, pending = 0;
    uint32_t requests = 0, backoff = 0, futile = 0, job_attempts = 0, pending_attempts = 0;
    uint64_t dispatch_delta = 0;
    overlay_autocapture_get_status(&enabled, &requests, &dispatch_delta);
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_gates(&active, &write_state, &job, &job_attempts, &pending, &pending_attempts);
    // Read once, so that the age printed as ms_since_sample is the same one that decides wedged.
    // That flag is 1 when autocapture is enabled and the last sample is more than 30 seconds old:
    // 30001 ms sets it, while 30000 ms does not.
    const uint64_t since = overlay_autocapture_ms_since_sample();
    static char compile[4096];
    // The text is spliced in without quotes as the value of "compile", so it has to be a complete
    // JSON value. An empty object stands in when the renderer reports nothing written, as an empty
    // string there would make the reply unparsable.
    if (autocompile_status_json(compile, sizeof compile) <= 0) std::snprintf(compile, sizeof compile, "{}");
    // Sized from the buffer above: compile can fill 4095 characters, which leaves about 2 KB for
    // the surrounding fields. Enlarging compile means enlarging this one too.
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
    // The request hook is optional. A provider without one gives started 0, and the reply is still
    // ok with the backend's name.
    const int started = provider->request ? provider->request() : 0;
    char reply[160];
    std::snprintf(reply, sizeof reply, "{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started,
                  provider->name ? provider->name : "");
    debug_server_send_line(reply);
}

namespace {

// Sends {"id":..,"ok":true,"<key>":<json>} for a rendering of the loader.
void send_rendering(int id, const char* key, const char* json) {
    // The 64 spare bytes cover what is not key or json: 21 characters of fixed text, up to 11 for
    // the id and the terminator, 33 in all. json is inserted as it is, so the caller must pass a
    // complete JSON value.
    const size_t room = std::strlen(json) + std::strlen(key) + 64;
    // The nothrow form returns null when memory runs out, which lets the command answer with an
    // error instead of throwing out of the handler.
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
    // The request picks one of three renderings. Without pc it lists the candidates as a whole and
    // lazy is ignored; with pc and a nonzero lazy it renders the lazy entries at that address;
    // with pc alone it renders the candidates there.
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
    // The constant is both the allocation size and the limit given to the loader. The block is on
    // the heap and lives for this one command, unlike the static buffers of the smaller dumps.
    // send_rendering then makes a second copy sized to the text, so a long ring briefly takes
    // about twice its length.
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
    std::string path, target;
    // Two names come back: target is the one opened for writing, path the one echoed to the
    // client. On false this command returns without sending anything, which leaves the answer for
    // a refused request to the helper.
    if (!debug_request_file(id, line, "path", ".json", "overlay_fp.json", path, target)) return;
    const uint32_t written = overlay_loader_write_fp_file(target.c_str());
    char path_json[2100];
    json_escape_string(path_json, sizeof path_json, path.c_str());
    // 0xFFFFFFFF is the loader's failure value and goes out as entries -1, which a client can tell
    // from 0, a file with no entries.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, path_json,
                          written == 0xFFFFFFFFu ? -1 : int(written));
}

void cmd_overlay_cps_probe(int id, const char* line) {
    uint32_t addr = 0;
    // The probe is set only when the request has an addr. A request without one leaves the probe
    // alone and reads its results, so the usual sequence is one call with addr, then calls without
    // it.
    if (debug_get_hex(line, "addr", &addr)) overlay_loader_cps_probe_set(addr);
    uint32_t probe_pc = 0, found = 0;
    uint64_t hits = 0;
    int32_t index = 0, ranges = 0, matched = 0, outcome = 0, in_range = 0;
    // in_range is the getter's last output, yet the reply prints it before matched and outcome.
    // Keep that in mind when adding a field, as five neighbouring int32_t values can be swapped
    // without a compiler warning.
    overlay_loader_cps_probe_get(&probe_pc, &hits, &found, &index, &ranges, &matched, &outcome, &in_range);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%" PRIu64
                          ",\"chosen_addr\":\"0x%08X\",\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,"
                          "\"crc_matched\":%d,\"outcome\":%d}",
                          id, probe_pc, hits, found, index, ranges, in_range, matched, outcome);
}

void cmd_overlay_native_on(int id, const char*) {
    // The reply reads the switch back from the loader instead of echoing the 1, so the client sees
    // the value the loader holds. The off command does the same.
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}", id, overlay_loader_get_native_exec());
}

void cmd_overlay_native_off(int id, const char*) {
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}", id, overlay_loader_get_native_exec());
}

void cmd_overlay_diff_on(int id, const char*) {
    // Here the setter's own return value is the reported mode, so no separate read follows.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}", id, overlay_loader_set_diff_mode(1));
}

void cmd_overlay_diff_off(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}", id, overlay_loader_set_diff_mode(0));
}

void cmd_kernel_bless(int id, const char*) {
    // The array length is a contract with the stats function, which gets no size. The reply prints
    // the slots in index order, from v[0] as entries to v[7] as patch_skips, so reordering either
    // side changes the meaning of the keys.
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

void cmd_overlay_native_block(int id, const char* line) {
    // Clearing comes before adding, so a request with both clear and addr leaves just the new
    // address in the list. With neither, the command reports the current list.
    if (json_get_int(line, "clear", 0) != 0) overlay_loader_native_block_clear();
    uint32_t addr = 0;
    if (debug_get_hex(line, "addr", &addr)) overlay_loader_native_block_add(addr);
    uint32_t blocked[64];
    const uint32_t count = overlay_loader_native_block_list(blocked, 64);
    char reply[1024];
    size_t pos = size_t(std::snprintf(reply, sizeof reply, "{\"id\":%d,\"ok\":true,\"count\":%u,\"hits\":%" PRIu64
                                      ",\"blocked\":",
                                      id, count, overlay_loader_native_block_hits()));
    // count is the loader's figure and may be larger than the local array, so the array is capped
    // separately. With 70 blocked addresses the reply says count 70 and lists 64.
    append_word_array(reply, sizeof reply, &pos, blocked, count < 64 ? count : 64);
    std::snprintf(reply + pos, sizeof reply - pos, "}");
    debug_server_send_line(reply);
}

void cmd_overlay_native_event_granularity(int id, const char* line) {
    char mode[32];
    if (!json_get_str(line, "mode", mode, sizeof mode)) {
        debug_reply_error(id, "missing mode (conservative|normal)");
        return;
    }
    // The comparison is exact and case-sensitive, and any other text selects normal. The reply is
    // built from the stored flag, so a misspelt mode shows up there as "normal".
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

void cmd_overlay_irq_suppress_on(int id, const char*) {
    // The second argument is the rate. Zero here means suppression without a rate limit, as
    // opposed to the n of at least 1 that the ratelimit command passes.
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void cmd_overlay_irq_suppress_off(int id, const char*) {
    int on = 0;
    uint32_t rate = 0;
    uint64_t suppressed = 0;
    // The counter is fetched before suppression is switched off, so was_suppressed describes the
    // period that is ending whatever the setter does to the count.
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%" PRIu64 "}", id,
                          suppressed);
}

void cmd_overlay_irq_ratelimit(int id, const char* line) {
    int n = json_get_int(line, "n", 1);
    // A rate of 0 would make the call below identical to plain suppression, and a negative one
    // would turn into a huge unsigned number. Both become 1.
    if (n < 1) n = 1;
    overlay_loader_set_irq_suppress(1, uint32_t(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void cmd_overlay_rescan(int id, const char*) {
    overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_overlay_dump(int id, const char* line) {
    // lo is rounded down to a page by the division in the loop: 0x98000 and 0x98800 both start at
    // page 152. A lo beyond the end of RAM gives an empty region list.
    const uint32_t lo = debug_get_auto(line, "lo", 0x98000);
    std::string folder;
    if (!debug_request_folder(id, line, "dir", "overlays", folder)) return;
    const char* dir = folder.c_str();
    constexpr uint32_t kPage = 4096;
    const uint32_t pages = g_psx_ram_size / kPage;
    // One bit per page, 32 pages to a word. Page 152 is bit 24 of word 4, since 152 = 4 * 32 + 24.
    auto dirty = [](uint32_t page) { return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1u; };
    std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"regions\":[";
    bool first = true;
    // The loop has no step of its own. The body moves on by one page when the page is not dirty,
    // or jumps to the end of the run it has just written.
    for (uint32_t page = lo / kPage; page < pages;) {
        if (!dirty(page)) {
            ++page;
            continue;
        }
        // Joins neighbouring dirty pages into one region, with end one past the last. If 152, 153
        // and 154 are dirty and 155 is not, the region is address 0x98000 with size 0x3000.
        uint32_t end = page;
        while (end < pages && dirty(end)) ++end;
        const uint32_t addr = page * kPage, size = (end - page) * kPage;
        const uint32_t crc = crc32_compute(g_psx_ram + addr, size);
        char name[16], path[600], entry[160];
        // The file is named by the checksum of its contents and not by address, so two regions
        // with equal bytes share one file. The reply gives the address that belongs to each entry.
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        std::snprintf(path, sizeof path, "%s/%s", dir, name);
        std::string error;
        if (!platform::atomic_write_file(std::string(path), std::string_view(reinterpret_cast<const char*>(g_psx_ram + addr), size), error))
            platform::log_error("overlay_dump: %s: %s", path, error.c_str());
        std::snprintf(entry, sizeof entry, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                      first ? "" : ",", addr, size, crc, name);
        reply += entry;
        first = false;
        page = end;
    }
    reply += "]}";
    debug_server_send_line(reply.c_str());
}

void cmd_overlay_status(int id, const char*) {
    int slot = 0, unavailable = 0;
    // The menu's open flag is taken from savestate_menu_open below, so the first output pointer is
    // passed as null.
    psx_savestate_menu_get_state(nullptr, &slot, &unavailable);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,"
                          "\"rewind_open\":%s,\"rewind_blocked\":%s}",
                          id, savestate_menu_open ? "true" : "false", slot, unavailable ? "true" : "false",
                          psx_rewind_is_open() ? "true" : "false",
                          psx_rewind_title_blocked() ? "true" : "false");
}

void cmd_data_shards(int id, const char* line) {
    // The default of -1 marks a plain query. Just 0 and 1 change the switch; a value such as 2 is
    // ignored and the statistics are still returned.
    const int enable = json_get_int(line, "enable", -1);
    if (enable == 0 || enable == 1) ds_set_enabled(enable);
    char stats[1024];
    ds_stats_json(stats, sizeof stats);
    // stats is a list of members without outer braces, spliced straight into the reply object. The
    // comma depends on it being non-empty, because a comma followed by the closing brace is not
    // valid JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}
