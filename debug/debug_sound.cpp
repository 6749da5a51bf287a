// The sound and movie family: SPU registers, voices, sound RAM and events, the audio trace and
// the host output bridge, the MDEC decoder and its events, the FMV-skip setup and the presenter's
// movie chroma smoothing. Replies of the sound commands name failures "err".
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/host_services.h"
#include "debug/trace_reply.h"
#include "psx/cdrom.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "render/opengl_present.h"

namespace {

using ull = unsigned long long;

// Event kinds start at 1, so the table index is k - 1: kind 3 reads kNames[2] and gives
// "END_STOP". Kind 0 and kinds above 5 give "?", which keeps the lookup inside the table.
const char* spu_event_name(uint8_t k) {
    static const char* const kNames[] = {"KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return k >= 1 && k <= 5 ? kNames[k - 1] : "?";
}
// Same 1-based lookup for the audio trace: kind 7 reads kNames[6], "CD_PUSH". A new kind needs its
// name added at the matching position and the bound 10 raised, or it prints as "?".
const char* audio_event_name(uint16_t k) {
    static const char* const kNames[] = {"REG",    "RENDER",  "SKIP", "UNDERRUN", "MUTE",
                                         "UNMUTE", "CD_PUSH", "DMA",  "XA_ZERO",  "SINK_DROP"};
    return k >= 1 && k <= 10 ? kNames[k - 1] : "?";
}
// Unlisted kinds, 0 included, come back as "unknown" here and not as "?". Kind 11, the last one
// accepted, reads kNames[10], "read_underflow".
const char* mdec_event_name(uint32_t k) {
    static const char* const kNames[] = {"reset",       "ctrl_write",     "cmd_begin",     "cmd_done",
                                         "decode_done", "dma_in_start",   "dma_in_end",    "dma_out_start",
                                         "dma_out_end", "output_drained", "read_underflow"};
    return k >= 1 && k <= 11 ? kNames[k - 1] : "unknown";
}

// Used by the SPU and audio commands when an event array or a reply buffer can't be allocated.
// cmd_mdec_trace doesn't use it: its reply carries the key "error" with "oom".
void send_alloc_err(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id); }

// A number written as text or as a plain number, in any base; fallback when missing.
long long get_any_base(const char* line, const char* key, long long fallback) {
    // Holds at most 31 characters and the terminator. An absent key and an empty string both lead
    // to the fallback.
    char text[32];
    if (!json_get_str(line, key, text, sizeof text) || !text[0]) return fallback;
    // Base 0 lets the prefix decide: "0x10" is 16, "010" is octal 8 and "10" is ten. Text that
    // doesn't begin with a number gives 0, not the fallback, and a value out of range saturates at
    // the long long limits.
    return std::strtoll(text, nullptr, 0);
}

}  // namespace

void cmd_spu_status(int id, const char*) {
    SpuDebugInfo d{};
    spu_debug_info(&d);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    // Merges two snapshots: d supplies the volumes, the peaks and the frame counters, g the
    // per-voice masks and the reverb, noise and sweep state. The masks print as six hex digits,
    // one bit for each of the 24 voices. The ull casts make the 64-bit counters match %llu on
    // platforms where uint64_t is a different type.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
        "\"sweep_main\":%u}",
        id, d.control, d.active_mask, d.main_vol_l, d.main_vol_r, d.cd_vol_l, d.cd_vol_r, d.keyon_count,
        ull(d.render_frames), ull(d.nonzero_frames), d.last_peak, d.peak, d.cd_frames_queued, ull(d.cd_frames_pushed),
        ull(d.cd_overflow_frames), ull(d.cd_underflow_frames), g.pmon, g.non, g.eon, g.endx, g.irq_flag, g.irq_address,
        g.reverb_enable, g.reverb_start, g.reverb_pos, g.capture_pos, g.noise_lfsr, g.sweep_mask_l, g.sweep_mask_r,
        g.main_sweep_bits);
}

void cmd_spu_voices(int id, const char*) {
    SpuGlobalState g{};
    spu_get_global_state(&g);
    // One fixed buffer takes the header and all 24 voice objects. Adding fields to the voice
    // object uses up this room 24 times over, so check the size when extending it.
    ReplyText r(16384);
    if (!r.ok()) return send_alloc_err(id);
    r.add(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
        "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"noise_lfsr\":\"0x%04X\","
        "\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
        id, g.control, g.main_vol_l, g.main_vol_r, g.kon_latch, g.koff_latch, g.pmon, g.non, g.eon, g.noise_lfsr,
        g.endx, g.active_mask);
    // 24 is the number of hardware voices in the SPU, so the array has a fixed length and idle
    // voices are listed too, told apart by "active".
    for (uint32_t v = 0; v < 24; v++) {
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        // start and repeat are kept in units of 8 bytes and are multiplied here to give byte
        // addresses: a start of 0x0200 prints as 0x01000. current_address and repeat_address are
        // printed as they are stored, so "loop" and "repeat_addr" come from two different fields.
        r.add(
            "%s{\"v\":%u,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
            "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
            "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%u,\"phase\":%u,"
            "\"env\":%d,\"env_phase\":%u,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
            v ? "," : "", v, s.active, s.vol_l, s.vol_r, s.pitch, static_cast<uint32_t>(s.start) * 8u,
            static_cast<uint32_t>(s.repeat) * 8u, s.adsr_lo, s.adsr_hi, s.current_address, s.repeat_address,
            s.block_flags, s.position, s.pitch_counter, s.envelope_level, s.envelope_phase, s.cur_vol_l, s.cur_vol_r);
    }
    r.add("]}");
    r.send();
}

void cmd_spu_ram(int id, const char* line) {
    // A negative address turns into a huge unsigned value, which the range test below then treats
    // as outside sound RAM.
    const uint32_t addr = static_cast<uint32_t>(json_get_int(line, "addr", 0));
    const int len = trace_get_count(line, "len", 16, 1, 4096);
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    // Sound RAM is 512 KiB, so 0x7FFFF is its last byte. An address past it isn't an error: the
    // reply is still ok, with len 0 and an empty hex string. "len" reports the bytes copied, which
    // may differ from the length asked for.
    const uint32_t copied = addr > 0x7FFFF ? 0 : spu_ram_peek(addr, bytes.data(), static_cast<uint32_t>(len));
    std::string hex;
    hex.reserve(copied * 2);
    // Two hex digits and the terminator that snprintf writes.
    char two[3];
    for (uint32_t i = 0; i < copied; i++) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        hex += two;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, addr, copied,
                          hex.c_str());
}

void cmd_spu_events(int id, const char* line) {
    const int count = trace_get_count(line, "count", 256, 1, 4096);
    // The nothrow form returns null when memory runs out, so the command can answer with an error
    // where a plain new would throw.
    std::unique_ptr<SpuEvent[]> events(new (std::nothrow) SpuEvent[static_cast<size_t>(count)]);
    if (!events) return send_alloc_err(id);
    const uint32_t n = spu_event_get(events.get(), static_cast<uint32_t>(count));
    // Allows 256 bytes per event, and the extra 1 pays for the header and the closing brackets, so
    // the buffer isn't empty even when n is 0.
    ReplyText r((static_cast<size_t>(n) + 1) * 256);
    if (!r.ok()) return send_alloc_err(id);
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(spu_event_total()), n);
    for (uint32_t i = 0; i < n; i++) {
        const SpuEvent& e = events[i];
        // A voice value of 255 is sent as -1, so a client can tell an event without a voice number
        // from one that belongs to voice 0 to 23.
        r.add(
            "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
            "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
            i ? "," : "", ull(e.sequence), e.frame, spu_event_name(e.kind), e.voice == 255 ? -1 : e.voice, e.pitch,
            e.address, e.adsr_lo, e.adsr_hi, e.vol_l, e.vol_r);
    }
    r.add("]}");
    r.send();
}

void cmd_spu_events_reset(int id, const char*) {
    spu_event_reset();
    trace_reply_ok(id);
}

void cmd_audio_stats(int id, const char*) {
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    DebugAudioOut out{};
    g_debug_host_services.audio_out(&out);
    // The order matters: the position of a name is the index into the stats arrays and the number
    // handed to audio_trace_tap_rate. cmd_audio_wav takes the same kind of number as "tap".
    static const char* const kTaps[3] = {"spu_out", "cd_in", "host"};
    std::string taps;
    for (int t = 0; t < 3; t++) {
        // snprintf cuts the text at 256 bytes and never writes past the array. The widest values
        // still fit, but longer names or more fields would need a larger one.
        char one[256];
        std::snprintf(one, sizeof one,
                      "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                      t ? "," : "", kTaps[t], ull(s.frames[t]), ull(s.nonzero[t]), ull(s.audible[t]), s.peak[t],
                      static_cast<unsigned>(audio_trace_tap_rate(static_cast<uint32_t>(t))));
        taps += one;
    }
    // "underruns" appears twice with different sources: the outer one is counted by the audio
    // trace, the one inside "out" by the host output. "mode" is derived from out.legacy: set means
    // "legacy-push", clear means "bridge-pull".
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"taps\":[%s],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,"
        "\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
        "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
        "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f,\"cycle_resyncs\":%llu},"
        "\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
        id, taps.c_str(), ull(s.pump_calls), ull(s.pump_skips), ull(s.underruns), s.queue_high_water, s.queue_low_water,
        ull(s.mutes), ull(s.unmutes), ull(s.events_total), out.active, out.legacy ? "legacy-push" : "bridge-pull",
        out.host_rate, out.fill_ms, out.target_ms, ull(out.underruns), ull(out.overflow_drops), out.correction,
        ull(out.cycle_resyncs), static_cast<unsigned>(spu_output_available()), ull(spu_output_overflow_drops()));
}

void cmd_audio_events(int id, const char* line) {
    const int count = trace_get_count(line, "count", 256, 1, 8192);
    std::unique_ptr<AudioTraceEvent[]> events(new (std::nothrow) AudioTraceEvent[static_cast<size_t>(count)]);
    if (!events) return send_alloc_err(id);
    const uint32_t n = audio_trace_events_get(events.get(), static_cast<uint32_t>(count));
    // 192 bytes per event plus 256 for the header and the tail. Sizing by n, the number copied,
    // and not by the requested count keeps replies from a nearly empty trace small.
    ReplyText r(static_cast<size_t>(n) * 192 + 256);
    if (!r.ok()) return send_alloc_err(id);
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(audio_trace_events_total()), n);
    for (uint32_t i = 0; i < n; i++) {
        const AudioTraceEvent& e = events[i];
        // "smp" carries the event's tap0_frames, which places it on an audio frame count beside
        // the video "frame". frame and a are cast to 32 bits to match %u and %X.
        r.add("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}", i ? "," : "",
              ull(e.sequence), ull(e.tap0_frames), static_cast<uint32_t>(e.frame), audio_event_name(e.type),
              static_cast<uint32_t>(e.a), e.b);
    }
    r.add("]}");
    r.send();
}

void cmd_audio_wav(int id, const char* line) {
    char path[512];
    // Checked before the path is resolved so that a missing or empty path gets this family's "err"
    // reply.
    if (!json_get_str(line, "path", path, sizeof path) || !path[0]) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"missing path\"}", id);
        return;
    }
    std::string given, target;
    // Turns the requested path into target, the name the dump is written to. On failure this
    // command sends nothing itself and just returns; the helper is given the id for that case.
    if (!debug_request_file(id, line, "path", ".wav", nullptr, given, target)) return;
    const int tap = json_get_int(line, "tap", 0);
    // Both accept text in any base, so "0x1000" means 4096. When left out, -1 and 0 are passed on
    // unchanged to the dump function.
    const long long start = get_any_base(line, "start", -1), count = get_any_base(line, "count", 0);
    // A negative result means failure. Zero frames counts as success and is reported as such. The
    // tap's rate and total are queried only after the dump has accepted the tap number.
    const int64_t frames = audio_trace_dump_wav(static_cast<uint32_t>(tap), target.c_str(), start, count);
    if (frames < 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}", id);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                          static_cast<long long>(frames), static_cast<unsigned>(audio_trace_tap_rate(tap)),
                          ull(audio_trace_tap_total(static_cast<uint32_t>(tap))));
}

void cmd_mdec_state(int id, const char*) {
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    // "trace_total" is the same event total that cmd_mdec_trace uses as its upper limit, so a
    // client can read it here and then request a range of sequence numbers.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
        "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
        "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth,
        s.output_signed, s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status,
        s.decode_macroblocks, s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end,
        s.dma_in_words, s.dma_out_words, s.dma_read_underflows, ull(mdec_debug_get_event_total()));
}

void cmd_mdec_trace(int id, const char* line) {
    // Read once and used for the defaults, the clamping and the reply, so these agree with each
    // other even if the trace grows afterwards.
    const uint64_t total = mdec_debug_get_event_total();
    const uint64_t oldest = ring_oldest_seq(total, 4096);
    // Without seq_lo the request covers the last 256 events: a total of 1000 starts at 744. Totals
    // up to 256 start at 0, which avoids an unsigned wrap in the subtraction.
    long long lo = get_any_base(line, "seq_lo", total > 256 ? static_cast<long long>(total - 256) : 0);
    long long hi = get_any_base(line, "seq_hi", static_cast<long long>(total));
    // Both ends are pulled into the range the trace can still hold. seq_hi is exclusive: its
    // default is total, one past the newest event.
    if (lo < static_cast<long long>(oldest)) lo = static_cast<long long>(oldest);
    if (hi > static_cast<long long>(total)) hi = static_cast<long long>(total);
    const int count = trace_get_count(line, "count", 256, 1, 4096);
    std::unique_ptr<MdecTraceRecord[]> events(new (std::nothrow) MdecTraceRecord[static_cast<size_t>(count)]);
    if (!events) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "oom");
        return;
    }
    // The test also makes the casts valid. lo is at least oldest here, so it can't be negative,
    // and a negative hi fails lo < hi and never becomes a huge unsigned number. An empty or
    // reversed range yields zero records and an ok reply.
    const uint32_t n = lo < hi ? mdec_debug_copy_events(static_cast<uint64_t>(lo), static_cast<uint64_t>(hi),
                                                        events.get(), static_cast<uint32_t>(count))
                               : 0;
    // 384 bytes per record, more than the longest one takes with full-width values; the 256 added
    // below cover the header and the tail.
    const size_t budget = static_cast<size_t>(n) * 384;
    ReplyText r(budget + 256);
    if (!r.ok()) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "oom");
        return;
    }
    // A negative seq_hi is echoed as 0 because the field is printed unsigned.
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
          ull(total), ull(oldest), static_cast<ull>(lo), static_cast<ull>(hi < 0 ? 0 : hi));
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < n && r.size() + 128 < budget + 256; i++) {
        const MdecTraceRecord& e = events[i];
        r.add(
            "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
            "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,\"macroblocks\":%u,"
            "\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
            i ? "," : "", ull(e.seq), e.frame, mdec_event_name(e.kind), e.value, e.command, e.input_count,
            e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks, e.stop_reason, e.underruns);
        emitted++;
    }
    r.add("],\"emitted\":%u}", emitted);
    r.send();
}

void cmd_mdec_trace_clear(int id, const char*) {
    mdec_debug_clear();
    trace_reply_ok(id);
}

void cmd_fmv_state(int id, const char*) {
    uint32_t auto_skip = 0, table = 0, movie = 0, hold = 0;
    const char* path = nullptr;
    debug_get_fmv_config(&auto_skip, &table, &movie, &hold, &path);
    // The path may contain backslashes or quotes, which would break the JSON string if sent raw. A
    // null path is reported as the text "(null)".
    char escaped[1024];
    json_escape_string(escaped, sizeof escaped, path ? path : "(null)");
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    // Puts the skip settings next to live movie counters from the MDEC, the CD-ROM and the pad, so
    // one reply shows both the configuration and whether a movie is being decoded.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
        "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,"
        "\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
        id, escaped, static_cast<int>(auto_skip), static_cast<int>(hold), table, movie, mdec_get_decode_count(),
        m.decode_macroblocks, m.dma_out_words, cdrom_xa_stream_active(), ull(cdrom_get_dataready_fires()),
        ull(g_cdrom_deliver_count), sio_get_pad_buttons());
}

void cmd_fmv_chroma(int id, const char* line) {
    // A missing "on" becomes -1, which only queries. 0 switches the smoothing off and a positive
    // number switches it on. The reply reads the setting back from the renderer and doesn't echo
    // the request.
    const int on = json_get_int(line, "on", -1);
    if (on >= 0) gl_renderer_set_fmv_chroma_smoothing(on > 0 ? 1 : 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_renderer_fmv_chroma_smoothing(),
                          ull(gl_renderer_fmv_chroma_frames()));
}
