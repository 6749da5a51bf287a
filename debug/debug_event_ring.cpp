// The event ring commands: dump to a file, the newest records inline, clear.
#include <memory>
#include <new>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"

// Serves the event ring through the debug server: a dump goes to a file and reports how many
// entries were written, a tail goes inline in the reply, and a clear empties the ring.
void cmd_event_ring_dump(int id, const char* line) {
    std::string path, target;
    if (!debug_request_file(id, line, "path", ".json", "event_ring.json", path, target)) return;
    const long written = event_ring_dump_file(target.c_str());
    if (written < 0) {
        debug_reply_error(id, "event_ring file open failed");
        return;
    }
    char path_json[2100];
    json_escape_string(path_json, sizeof path_json, path.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%ld}", id, path_json, written);
}

void cmd_event_ring_tail(int id, const char* line) {
    int n = json_get_int(line, "n", 64);
    n = n < 1 ? 1 : n > 4000 ? 4000 : n;
    // Allows 256 bytes per record plus two records' worth of slack: 64 records get 16896 bytes.
    const size_t size = size_t(n + 2) * 256;
    std::unique_ptr<char[]> ring(new (std::nothrow) char[size]);
    // Allocated only when the first buffer exists, so one null check covers both. The extra 64
    // bytes hold the wrapper around the ring's JSON.
    std::unique_ptr<char[]> reply(ring ? new (std::nothrow) char[size + 64] : nullptr);
    if (!reply) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    event_ring_dump_json(ring.get(), size, n);
    std::snprintf(reply.get(), size + 64, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, ring.get());
    debug_server_send_line(reply.get());
}

void cmd_event_ring_clear(int id, const char*) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
}
