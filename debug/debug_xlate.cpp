// The xlate command: the translation module's diagnostics and table reload.
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "text/translation.h"

// Passes the request's sub-command, "stats" by default, to the translation module and embeds the
// JSON it writes in the reply.
void cmd_xlate(int id, const char* line) {
    constexpr int kSize = 1 << 20;
    char sub[32] = "stats";
    json_get_str(line, "sub", sub, sizeof sub);
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kSize]);
    if (!buf) return debug_reply_error(id, "oom");
    const int n = text_xlate_debug_json(sub, buf.get(), kSize);
    // The terminator's index stays inside the buffer: a negative n gives 0, an overlong one kSize
    // - 1.
    buf[n < 0 ? 0 : n >= kSize ? kSize - 1 : n] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, buf.get());
}
