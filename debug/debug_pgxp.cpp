// The precise-geometry family: the PGXP switches, the correction counters, the shadow values and
// the store, triangle and word-miss rings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "psx/gpu.h"
#include "psx/gte.h"
#include "psx/gte_widescreen.h"
#include "psx/pgxp.h"
#include "render/opengl_renderer.h"

namespace {

// The lower bound is tested first, so a requested count of 0 or less becomes 1 in the callers,
// which pass 1 as lo.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// "tolerance" as a decimal number: spaces, quotes and colons after the key are skipped.
bool get_tolerance(const char* line, double* out) {
    // Finds the first place in the request where the quoted key stands, without parsing the JSON
    // around it. A missing key leaves *out alone and returns false, so the caller can tell "not
    // given" from a tolerance of 0.
    const char* p = std::strstr(line, "\"tolerance\"");
    if (!p) return false;
    // The key with both its quotes is 11 characters long, so p now stands just behind the closing
    // quote.
    p += 11;
    while (*p == ' ' || *p == '"' || *p == ':') ++p;
    // strtod would turn text that is no number into 0, which would look like a real setting. A
    // value must therefore begin with a digit, a minus or a dot; null or true is treated as if the
    // key were missing.
    if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '.')) return false;
    *out = std::strtod(p, nullptr);
    return true;
}

// Formats one piece on the stack and adds it to the reply. snprintf cuts a piece at 511
// characters, so long replies are put together from several calls, and a new field in a long
// format string may need a call of its own. The string itself has no limit here.
void append(std::string& s, const char* fmt, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    s += buf;
}

}  // namespace

// Works as both setter and query. A key that is missing reads as -1 and its setter is skipped, so
// a request without settings changes nothing. The reply is built from the getters after the
// changes and shows what the engine holds now, not what was asked for.
void cmd_pgxp(int id, const char* line) {
    const int geometry = json_get_int(line, "geometry", -1), texture = json_get_int(line, "texture", -1);
    if (geometry >= 0) {
        gte_geometry_correction_set(geometry);
        // The texture switch is written again even when the request names only geometry. The value
        // is read after the geometry change, so the order of these two calls matters.
        gpu_texture_correction_set(texture >= 0 ? texture : gpu_texture_correction_enabled());
    } else if (texture >= 0) {
        gpu_texture_correction_set(texture);
    }
    if (const int v = json_get_int(line, "cpu_mode", -1); v >= 0) pgxp_set_cpu_mode(v);
    if (const int v = json_get_int(line, "position_fallback", -1); v >= 0) pgxp_set_position_fallback(v);
    if (const int v = json_get_int(line, "preserve_projection", -1); v >= 0) pgxp_set_preserve_projection(v);
    if (const int v = json_get_int(line, "culling", -1); v >= 0) pgxp_set_culling(v);
    // Unlike the integer switches, the tolerance needs a parser that reports whether the key was
    // there. A value such as 0.5 would not survive as an integer, and a negative number is handed
    // on instead of meaning "not given".
    double tolerance = 0;
    if (get_tolerance(line, &tolerance)) pgxp_set_tolerance(static_cast<float>(tolerance));
    // The five reasons are matched to their names by position alone: config, area, fill,
    // threshold, present. The order of the arguments in the reply has to follow the order in which
    // the renderer fills the array.
    uint64_t tris = 0, clears = 0, seams = 0, why[5] = {};
    gl_renderer_pgxp_render_stats(&tris, &clears, &seams);
    gl_renderer_pgxp_depth_clear_reasons(why);
    // uint64_t is unsigned long on some platforms, while %llu wants unsigned long long, and a
    // variadic call does not convert between them.
    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
        "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,"
        "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
        id, pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()), pgxp_position_fallback(),
        pgxp_preserve_projection(), pgxp_culling(), pgxp_test_suppress_depth(), static_cast<int>(pgxp_test_active()),
        gl_renderer_get_pgxp_depth(), u(tris), u(clears), u(seams), u(why[0]), u(why[1]), u(why[2]), u(why[3]),
        u(why[4]));
}

// Takes no options and changes no switch. It gathers the counters of the geometry lookup, the
// texture correction and the PGXP engine and nests them in one object. The pieces must stay in
// this order, because the first ends with a comma and the second opens the "pgxp" object that the
// loops then fill.
void cmd_geom_correction(int id, const char*) {
    unsigned lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    uint64_t tc[5] = {};
    gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    PgxpStats st{};
    pgxp_get_stats(&st);
    std::string s;
    append(s,
           "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
           "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
           "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,",
           id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits,
           gpu_texture_correction_hits(), static_cast<unsigned long long>(tc[0]),
           static_cast<unsigned long long>(tc[1]), static_cast<unsigned long long>(tc[2]),
           static_cast<unsigned long long>(tc[3]), static_cast<unsigned long long>(tc[4]), lookups, unrecorded,
           ambiguous);
    append(s,
           "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
           "\"preserve_projection\":%d,\"culling\":%d",
           pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()), pgxp_position_fallback(),
           pgxp_preserve_projection(), pgxp_culling());
    // Reads the statistics as a flat array that starts at lookups. The 27 counters must therefore
    // be uint64_t, lie directly behind one another and keep the order of kPgxpStatNames; a field
    // inserted or moved among them puts the wrong name on every counter it shifts.
    const uint64_t* counters = &st.lookups;
    // Counters 0 to 20 go straight into "pgxp". The leading comma is right even for the first one,
    // since "culling" stands before it.
    for (int i = 0; i < 21; ++i)
        append(s, ",\"%s\":%llu", kPgxpStatNames[i], static_cast<unsigned long long>(counters[i]));
    s += ",\"word\":{";
    // Counters 21 to 26 form the nested "word" object. Adding 5 skips the first five characters of
    // the name, so a name in this range must be at least that long. The first entry gets no comma
    // because it follows an opening brace.
    for (int i = 21; i < 27; ++i)
        append(s, "%s\"%s\":%llu", i == 21 ? "" : ",", kPgxpStatNames[i] + 5,
               static_cast<unsigned long long>(counters[i]));
    // Closes "word", "pgxp" and the reply itself, in that order.
    s += "}}}";
    debug_server_send_line(s.c_str());
}

// Lists consecutive shadow slots from one of three spaces. The reply may hold fewer slots than
// asked for, or none, when a lookup fails or the text grows too long; the caller has to count the
// entries it gets.
void cmd_pgxp_shadow(int id, const char* line) {
    char space_text[16] = "";
    json_get_str(line, "space", space_text, sizeof space_text);
    // "gpr" selects space 1 and "gte" space 2. Anything else, a missing or misspelt name included,
    // selects space 0, which is addressed by "addr" where the other two use "index".
    const int space = std::strcmp(space_text, "gpr") == 0 ? 1 : std::strcmp(space_text, "gte") == 0 ? 2 : 0;
    uint32_t addr = 0;
    if (space == 0) debug_get_hex(line, "addr", &addr);
    const int index = json_get_int(line, "index", 0);
    const int count = clamp(json_get_int(line, "count", 1), 1, 256);
    std::string s;
    append(s, "{\"id\":%d,\"ok\":true,\"slots\":[", id);
    // The length is checked before an entry is added, so the text can pass 28671 by one entry but
    // the JSON stays whole.
    for (int i = 0; i < count && s.size() <= 28671; ++i) {
        // Space 0 moves one 32-bit word per step, the others one index. From addr 0x80010000 the
        // entry with i = 3 has key 0x8001000C; from index 5 it has key 8. The unsigned sum wraps
        // at the top of the address range.
        const uint32_t key = space == 0 ? addr + 4u * static_cast<uint32_t>(i) : static_cast<uint32_t>(index + i);
        int live = 0;
        uint32_t value = 0, flags = 0;
        int32_t x16 = 0, y16 = 0;
        uint16_t z = 0;
        // The first key the engine refuses ends the list; later keys are not tried.
        if (!pgxp_debug_shadow(space, key, &live, &value, &flags, &x16, &y16, &z)) break;
        append(s, "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
               i ? "," : "", key, live, value, flags, x16, y16, static_cast<unsigned>(z));
    }
    s += "]}";
    debug_server_send_line(s.c_str());
}

// Filters the store ring in two passes. The first walks back from the newest record, so that a
// small count keeps the latest matches; the second prints those matches in the order in which they
// were recorded.
void cmd_pgxp_store_ring(int id, const char* line) {
    PgxpStoreRecord* ring = nullptr;
    unsigned capacity = 0;
    const uint64_t total = pgxp_store_ring(&ring, &capacity);
    // A ring pointer that is still null means there is no storage to read, and the command answers
    // with an error instead of an empty list.
    if (!ring) {
        debug_reply_error(id, "pgxp store ring not allocated (engine never armed)");
        return;
    }
    // The range includes addr_lo and excludes addr_hi. To pick the one word at 0x80010000, send
    // addr_lo 0x80010000 and addr_hi 0x80010004.
    uint32_t lo = 0, hi = 0xFFFFFFFFu, pc = 0;
    debug_get_hex(line, "addr_lo", &lo);
    debug_get_hex(line, "addr_hi", &hi);
    // The result of the parse turns the filter on, not the value, so a pc of 0 can be searched for
    // as well.
    const bool by_pc = debug_get_hex(line, "pc", &pc);
    const int frame = json_get_int(line, "frame", -1);
    const int count = clamp(json_get_int(line, "count", 1024), 1, 65536);
    // total goes on counting after the ring has wrapped, so the number of readable records is the
    // smaller of the two. When it is 0 the loop does not run, and total - 1 - k cannot wrap.
    const uint64_t held = total < capacity ? total : capacity;
    int kept = 0;
    // Newest first while choosing, oldest first in the reply.
    std::vector<const PgxpStoreRecord*> chosen;
    for (uint64_t k = 0; k < held && kept < count; ++k) {
        // With total 10 and capacity 4, k = 0 reads slot 9 % 4 = 1, the newest record, and k = 3
        // reads slot 6 % 4 = 2, the oldest one left.
        const PgxpStoreRecord& r = ring[(total - 1 - k) % capacity];
        if (r.a < lo || r.a >= hi || (frame >= 0 && r.f != static_cast<uint32_t>(frame)) || (by_pc && r.pc != pc))
            continue;
        // The vector keeps pointers into the ring, not copies. The records must stay as they are
        // until the loop below has printed them.
        chosen.push_back(&r);
        ++kept;
    }
    std::string s;
    append(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id,
           static_cast<unsigned long long>(total), kept);
    // Testing before decrementing lets an unsigned index run down to 0 and stop, even for an empty
    // vector. The first entry printed is the last one chosen, hence the comma test against size().
    for (size_t i = chosen.size(); i-- > 0;) {
        const PgxpStoreRecord& r = *chosen[i];
        append(s,
               "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
               "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
               i + 1 == chosen.size() ? "" : ",", static_cast<unsigned long long>(r.seq), r.f, r.pc, r.a, r.v,
               static_cast<unsigned>(r.op), static_cast<unsigned>(r.reg), static_cast<unsigned>(r.src_live),
               static_cast<unsigned>(r.src_flags), static_cast<unsigned>(r.dst_flags), r.x16, r.y16);
    }
    s += "]}";
    debug_server_send_line(s.c_str());
}

// Has no filters, so the wanted records are the last n in a row and can be read forwards without a
// list of picks.
void cmd_pgxp_miss_ring(int id, const char* line) {
    PgxpWordMissRecord* ring = nullptr;
    unsigned capacity = 0;
    const uint64_t total = pgxp_word_miss_ring(&ring, &capacity);
    const int asked = json_get_int(line, "count", 256);
    // A negative count becomes 0 before the cast, which would otherwise turn it into a huge
    // number. The next two limits keep n within what was recorded and what the ring still holds;
    // with n at 0 the ring is not touched.
    uint64_t n = asked < 0 ? 0 : static_cast<uint64_t>(asked);
    if (n > total) n = total;
    if (n > capacity) n = capacity;
    // Indexed by the record's reason code. Code 0 and codes above 4 print as "?", so a new reason
    // needs both an entry here and a higher limit in the lookup below.
    static const char* const kReasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    std::string s;
    append(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
    for (uint64_t k = 0; k < n; ++k) {
        // With total 10, capacity 4 and n 3, the slots read are 7 % 4 = 3, then 0, then 1, oldest
        // first.
        const PgxpWordMissRecord& r = ring[(total - n + k) % capacity];
        append(s,
               "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
               "\"live\":%u,\"reason\":\"%s\"}",
               k ? "," : "", static_cast<unsigned long long>(r.seq), r.addr, r.packet, r.shadow,
               static_cast<unsigned>(r.flags), static_cast<unsigned>(r.live), kReasons[r.reason <= 4 ? r.reason : 0]);
    }
    s += "]}";
    debug_server_send_line(s.c_str());
}

// Chooses from newest to oldest and prints in reverse, like the store ring command, with filters
// for frame, pass and a box. An empty ring gives an empty list, not an error.
void cmd_pgxp_tri_ring(int id, const char* line) {
    PgxpTriRecord* ring = nullptr;
    unsigned capacity = 0;
    const uint64_t total = pgxp_tri_ring(&ring, &capacity);
    const int frame = json_get_int(line, "frame", -1), pass = json_get_int(line, "pass", -1);
    // The presence of "x0" alone switches the box on. A request with just y0, x1 or y1 is not
    // limited by them.
    const bool boxed = std::strstr(line, "\"x0\"") != nullptr;
    // Edges left out take the widest default, so x0 = 100 by itself means x from 100 to 2047 and y
    // from -2048 to 2047.
    const int x0 = json_get_int(line, "x0", -2048), y0 = json_get_int(line, "y0", -2048);
    const int x1 = json_get_int(line, "x1", 2047), y1 = json_get_int(line, "y1", 2047);
    const int count = clamp(json_get_int(line, "count", 4096), 1, 16384);
    const uint64_t held = total < capacity ? total : capacity;
    std::vector<const PgxpTriRecord*> chosen;
    for (uint64_t k = 0; k < held && static_cast<int>(chosen.size()) < count; ++k) {
        const PgxpTriRecord& r = ring[(total - 1 - k) % capacity];
        if ((frame >= 0 && r.f != static_cast<uint32_t>(frame)) || (pass >= 0 && r.pass != pass)) continue;
        // Without a box the record passes at once and the loop is skipped. With one, a single
        // ix/iy pair within the edges, which are inclusive, is enough; a triangle that covers the
        // box with all three pairs outside is left out.
        bool inside = !boxed;
        for (int v = 0; v < 3 && !inside; ++v)
            inside = r.ix[v] >= x0 && r.ix[v] <= x1 && r.iy[v] >= y0 && r.iy[v] <= y1;
        if (inside) chosen.push_back(&r);
    }
    std::string s;
    append(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id,
           static_cast<unsigned long long>(total), static_cast<int>(chosen.size()));
    for (size_t i = chosen.size(); i-- > 0;) {
        const PgxpTriRecord& r = *chosen[i];
        append(s, "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
               i + 1 == chosen.size() ? "" : ",", static_cast<unsigned long long>(r.seq), r.f, r.a,
               static_cast<unsigned>(r.op), static_cast<unsigned>(r.pass));
        // Written as a bare array to keep large replies short, so readers depend on the order:
        // result, word, ix, iy, x16, y16, word_index, z.
        for (int v = 0; v < 3; ++v)
            append(s, "%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", static_cast<unsigned>(r.result[v]),
                   r.word[v], r.ix[v], r.iy[v], r.x16[v], r.y16[v], static_cast<unsigned>(r.word_index[v]),
                   static_cast<unsigned>(r.z[v]));
        s += "]}";
    }
    s += "]}";
    debug_server_send_line(s.c_str());
}

// Collects the totals and two tables of up to 256 records, writes them all into the reply text,
// and only then carries out a reset or a switch of the exact mode.
void cmd_nclip_stats(int id, const char* line) {
    // Static storage keeps both tables off the stack. Rows from an earlier request may remain in
    // them, which is why only the first nf and ns rows are printed.
    static GteNclipStatRecord funcs[256], sites[256];
    const int nf = gte_nclip_func_stats(funcs, 256), ns = gte_nclip_site_stats(sites, 256);
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    std::string s;
    append(s, "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,\"disagreements\":%llu,",
           id, g_gte_ws.gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), static_cast<unsigned long long>(hits),
           static_cast<unsigned long long>(fallbacks), static_cast<unsigned long long>(disagreements));
    // Prints one table as a named list of rows; the position in a row gives the meaning: key,
    // count, second, third, frame. The caller places the comma between the two lists.
    auto records = [&s](const char* name, const GteNclipStatRecord* r, int n) {
        append(s, "\"%s\":[", name);
        for (int i = 0; i < n; ++i)
            append(s, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", r[i].key, r[i].count, r[i].second, r[i].third,
                   r[i].frame);
        s += "]";
    };
    records("funcs", funcs, nf);
    s += ",";
    records("sites", sites, ns);
    s += "}";
    // The reply shows the statistics as they were before the reset or switch.
    if (json_get_int(line, "reset", 0) != 0) gte_nclip_stats_reset();
    if (const int exact = json_get_int(line, "exact", -1); exact >= 0) gte_nclip_exact_set_enabled(exact);
    debug_server_send_line(s.c_str());
}
