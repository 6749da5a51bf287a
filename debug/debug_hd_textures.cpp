// Texture replacement as the debug server shows and switches it: the session's counters and
// switches, and the CRC32-keyed pack's tracked uploads at a VRAM point.
#include <cinttypes>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "psx/gpu_renderer.h"
#include "render/texture_replacement.h"

namespace {

// The text may come from the texture code and hold quotes or backslashes, for instance from a
// path, so it is escaped before it goes between the quotes of the reply.
void send_error(int id, const char* text) {
    char escaped[1100];
    json_escape_string(escaped, sizeof escaped, text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, escaped);
}

}  // namespace

void cmd_hd_textures(int id, const char* line) {
    GpuHdTexturesDiag d;
    gpu_hd_textures_get_diag(&d);
    // -1 stands for "not given". With neither switch given and no reload asked for, the command
    // changes nothing and reports the snapshot taken above.
    const int replacements = json_get_int(line, "replacements", -1), dump = json_get_int(line, "dump", -1);
    const int reload = json_get_int(line, "reload", 0);
    if (replacements != -1 || dump != -1 || reload) {
        // Both switches are checked before either is applied, so a bad dump value cannot leave a
        // half-applied change. An explicit -1 passes as "not given", while -2 is refused.
        if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1) {
            send_error(id, "replacements and dump must be 0 or 1");
            return;
        }
        // The folder is the open session's: only the mod runtime chooses a pack folder.
        const std::string folder = d.root ? d.root : "";
        if (folder.empty()) {
            send_error(id, "no texture pack is configured; enable the mod and click Play");
            return;
        }
        char error[512] = "";
        int ok = 1;
        // Setting replacements configures the whole session, so the dump switch is passed along,
        // from the request or else from the snapshot; without that it would be lost. This branch
        // makes no separate reload call.
        if (replacements != -1) {
            ok = gpu_hd_textures_configure(folder.c_str(), replacements, dump != -1 ? dump : d.dump, error,
                                           sizeof error);
        } else {
            // The dump switch takes effect before the reload, and setting it reports no error; the
            // result sent back is that of the reload.
            if (dump != -1) gpu_hd_textures_set_dump_enabled(dump);
            if (reload) ok = gpu_hd_textures_reload(error, sizeof error);
        }
        if (!ok) {
            send_error(id, error);
            return;
        }
        // The first snapshot predates the change, so it is taken again for the reply to show the
        // new state.
        gpu_hd_textures_get_diag(&d);
    }
    const int backend = gr_backend();
    // Any backend number other than 1 or 2 is reported as software.
    const char* backend_name = backend == 1 ? "opengl" : backend == 2 ? "vulkan" : "software";
    std::vector<char> root(std::string(d.root).size() * 6 + 1), diagnostic(std::string(d.diagnostic).size() * 6 + 1);
    json_escape_string(root.data(), root.size(), d.root);
    json_escape_string(diagnostic.data(), diagnostic.size(), d.diagnostic);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
        "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%" PRIu64
        ",\"draw_queries\":%" PRIu64 ",\"matched_draws\":%" PRIu64 ",\"ready_draws\":%" PRIu64
        ",\"applied_draws\":%" PRIu64 ",\"dumped_textures\":%" PRIu64 ",\"pending_dump_sources\":%" PRIu64
        ",\"composition_hits\":%" PRIu64 ",\"composition_builds\":%" PRIu64 ",\"composition_pixels\":%" PRIu64
        ",\"gl_uploads\":%" PRIu64 ",\"gl_evictions\":%" PRIu64 ",\"decoded_images\":%" PRIu64
        ",\"decode_evictions\":%" PRIu64 ",\"decoded_bytes\":%" PRIu64 ",\"diagnostic\":\"%s\"}",
        id, root.data(), d.active ? "true" : "false", d.replacements ? "true" : "false", d.dump ? "true" : "false",
        d.format, backend_name, backend == 1 ? "true" : "false", d.replacement_count, d.draw_queries,
        d.matched_draws, d.ready_draws, d.applied_draws, d.dumped_textures, d.pending_dump_sources,
        d.composition_hits, d.composition_builds, d.composition_pixels, d.gl_uploads, d.gl_evictions,
        d.decoded_images, d.decode_evictions, d.decoded_bytes, diagnostic.data());
}

void cmd_hd_uploads(int id, const char* line) {
    const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    // The vector starts out zeroed, so the list is an empty string if the call writes nothing.
    std::vector<char> uploads(16384);
    const int count = gpu_hd_textures_debug_uploads_at(x, y, uploads.data(), uploads.size());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[%s]}", id, count, uploads.data());
}
