// The GTE registers and its trace rings. The traces write no records in this program: their
// commands answer empty lists inside their fixed replies.
#include <memory>
#include <new>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_reply.h"
#include "psx/cpu_state.h"
#include "psx/debug_hooks.h"
#include "psx/gte.h"

namespace {

using ull = unsigned long long;

// The entries text of one trace: a buffer of entries_bytes for the dump function; null on oom.
std::unique_ptr<char[]> trace_entries(size_t entries_bytes, int (*dump)(char*, size_t), int* emitted) {
    // The extra byte holds the terminator, and the dump function is told the full size including
    // it. The non-throwing new turns a failed allocation into null, which each caller answers with
    // "oom".
    std::unique_ptr<char[]> buf(new (std::nothrow) char[entries_bytes + 1]);
    if (!buf) return buf;
    // An empty string is in place before the dump runs, so a trace without records gives
    // "entries":[] and not stray bytes.
    buf[0] = '\0';
    *emitted = dump(buf.get(), entries_bytes + 1);
    return buf;
}

}  // namespace

void cmd_gte_state(int id, const char*) {
    // The pointer can be null while no CPU state is published, and the register conversion below
    // needs a real one.
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return debug_reply_error(id, "no cpu");
    ReplyText r(2048);
    if (!r.ok()) return debug_reply_error(id, "oom");
    uint32_t data[32], ctrl[32];
    // The registers are copied out as plain words first, data before control, while the reply
    // lists control first. With 13 characters for each of the 64 words the lists take about 832
    // bytes, well inside the 2048 reserved.
    gte_registers_to_words(cpu, data, ctrl);
    r.add("{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id, ull(gte_get_exec_count()));
    for (int i = 0; i < 32; i++) r.add("%s\"0x%08X\"", i ? "," : "", ctrl[i]);
    r.add("],\"gte_data\":[");
    for (int i = 0; i < 32; i++) r.add("%s\"0x%08X\"", i ? "," : "", data[i]);
    r.add("]}");
    r.send();
}

void cmd_gte_latch_dump(int id, const char* line) {
    const int count = trace_get_count(line, "count", 64, 1, 256);
    int emitted = 0;
    // The count sets the size of the buffer, 720 bytes an entry plus 256, and the dump function
    // receives just that size. The default 64 gives 46336 bytes.
    const auto entries = trace_entries(static_cast<size_t>(count) * 720 + 256, gte_latch_dump_json, &emitted);
    if (!entries) return debug_reply_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                          ull(gte_latch_total()), emitted, entries.get());
}

void cmd_gte_frame_stats(int id, const char* line) {
    const int frames = trace_get_count(line, "frames", 120, 1, 512);
    int emitted = 0;
    // Frame statistics are shorter, so 96 bytes each are enough here: 120 frames take 11776 bytes.
    const auto entries = trace_entries(static_cast<size_t>(frames) * 96 + 256, gte_fstat_dump_json, &emitted);
    if (!entries) return debug_reply_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted, entries.get());
}

void cmd_gte_intpl_dump(int id, const char* line) {
    const int count = trace_get_count(line, "count", 64, 1, 512);
    int offset = json_get_int(line, "offset", 0);
    // A negative offset is raised to 0, and the reply echoes the corrected value.
    if (offset < 0) offset = 0;
    int emitted = 0;
    const auto entries = trace_entries(static_cast<size_t>(count) * 420 + 256, gte_intpl_ring_dump_json, &emitted);
    if (!entries) return debug_reply_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
                          ull(gte_intpl_ring_total()), emitted, offset, entries.get());
}

void cmd_gte_ring_dump(int id, const char* line) {
    const int count = trace_get_count(line, "count", 64, 1, 4096);
    int emitted = 0;
    // At the upper limit of 4096 entries the buffer reaches 2949376 bytes, a little under 3 MiB.
    const auto entries = trace_entries(static_cast<size_t>(count) * 720 + 256, gte_rtp_ring_dump_json, &emitted);
    if (!entries) return debug_reply_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                          ull(gte_rtp_ring_total()), emitted, entries.get());
}
