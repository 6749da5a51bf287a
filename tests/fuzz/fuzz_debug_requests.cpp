// Debug-server request lines through the readers, the bulk-write, trace-range and boot-range parsers and
// the handlers that neither write files nor end the process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_rings.h"
#include "psx/memory.h"

namespace {

// Turns each input into one request line and sends it through the JSON readers, the range and bulk
// parsers and, if its command is listed, the real dispatcher. Memory is booted once per process
// from a temporary image of zeros, and the trace rings are started after it. Nothing resets the
// machine between inputs, so what one request changes can still be there for the next, and a crash
// may need the earlier inputs to show again.
void boot_memory() {
    char path[] = "/tmp/kestrivel_fuzz_bios_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    // Static keeps the 512 KiB off the stack.
    static char zeros[524288];
    if (write(fd, zeros, sizeof zeros) != static_cast<ssize_t>(sizeof zeros)) std::abort();
    close(fd);
    memory_init(path);
    // The image is passed by name, so the file has to exist until memory_init returns.
    unlink(path);
}

// Only exact names in this list reach the dispatcher; a new command is not exercised until it is
// added here. The last entry is there to send an unknown name through as well.
const char* const kSafeCommands[] = {"frame",
                                     "set_input",
                                     "press",
                                     "clear_input",
                                     "pad_status",
                                     "turbo",
                                     "turbo_state",
                                     "mem_words",
                                     "write_bulk",
                                     "write_ram",
                                     "watch",
                                     "unwatch",
                                     "dirty_break_range",
                                     "dirty_break_state",
                                     "record_frame",
                                     "record_frame_dump",
                                     "record_reads_dump",
                                     "get_registers",
                                     "gpu_state",
                                     "wtrace_add",
                                     "wtrace_range",
                                     "wtrace_del",
                                     "wtrace_dump",
                                     "wtrace_boot_summary",
                                     "wtrace_trans_dump",
                                     "call_focus_dump",
                                     "rtrace_arm",
                                     "pc_probe_arm",
                                     "cyc_watch",
                                     "sreg_trace_dump",
                                     "sreg_trace_find",
                                     "thread_trace",
                                     "restore_trace_window",
                                     "irqctx_ring",
                                     "imask_trace",
                                     "callret_watch",
                                     "s3_smear_watch",
                                     "ra_load_watch",
                                     "frame_range",
                                     "frame_timeseries",
                                     "read_frame_ram",
                                     "set_snapshot",
                                     "frame_fingerprint",
                                     "no_such_command"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The initializer runs on the first input only, and sends standard output to /dev/null for the
    // rest of the process.
    static bool ready = [] {
        boot_memory();
        debug_trace_startup();
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)ready;
    // The I/O thread hands over at most 8,191 bytes, NUL-terminated.
    std::string line(reinterpret_cast<const char*>(data), size < 8191 ? size : 8191);
    // A zero byte inside the input ends the text here for everything that reads it as a C string,
    // even though the string object is longer.
    const char* text = line.c_str();

    for (const char* key : {"id", "port", "len", "frame", "count"}) (void)json_get_int(text, key, -1);
    char out[1024];
    // The sizes start at 1, where only the terminator fits, and end at the full size of the
    // buffer.
    for (size_t cap : {1u, 2u, 3u, 16u, 32u, 64u, 512u, 1024u}) {
        (void)json_get_str(text, "addr", out, cap);
        (void)json_get_str(text, "path", out, cap);
    }
    char id_text[64];
    (void)json_id_out_of_range(text, id_text, sizeof id_text);
    char esc[64];
    // The same text goes into 64 and then 1024 bytes, so a long line has to be cut at two
    // different places.
    json_escape_string(esc, sizeof esc, text);
    json_escape_string(out, sizeof out, text);
    uint32_t words[8] = {};
    // Copies the raw bytes, zeros included; an input shorter than 32 bytes leaves the remaining
    // words at 0.
    std::memcpy(words, data, size < sizeof words ? size : sizeof words);
    char arr[96];
    // The input's length picks a start from 0 to 39, for example 85 % 40 = 5, so the array is
    // appended at varying distances from the end of the buffer.
    size_t pos = size % 40;
    append_word_array(arr, sizeof arr, &pos, words, 8);
    PsxTraceRange ranges[4];
    (void)psx_debug_parse_trace_ranges(text, ranges, 4);
    (void)debug_bulk_write(text);
    char refusal[96];
    (void)wtrace_parse_boot_ranges(text, refusal, sizeof refusal);

    char name[64];
    if (json_get_str(text, "cmd", name, sizeof name)) {
        for (const char* safe : kSafeCommands) {
            if (std::strcmp(name, safe) == 0) {
                // The handler gets the whole line, since it reads its own arguments from it.
                debug_server_dispatch(text);
                break;
            }
        }
    }
    return 0;
}
