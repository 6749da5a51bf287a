// The text side of ICE: candidate types, relay-only descriptions, public remote addresses, the clock.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "netplay/qnet/qnet_ice.h"
#include "netplay/qnet/qnet_os.h"

namespace {

std::atomic<uint64_t (*)()> s_test_clock{nullptr};

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// 1 public, 0 private, -1 not a dotted quad.
int dotted_quad_public(const char* text) {
    unsigned octet[4];
    char tail = 0;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &octet[0], &octet[1], &octet[2], &octet[3], &tail) != 4) return -1;
    for (unsigned o : octet)
        if (o > 255) return -1;
    for (const char* p = text; *p; ++p)
        if ((*p < '0' || *p > '9') && *p != '.') return -1;
    const unsigned a = octet[0], b = octet[1];
    if (a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168))
        return 0;
    return 1;
}

}  // namespace

uint64_t qnet_ice_now_ms() {
    // Loaded once, so a clock cleared between the test and the call cannot lead to a call through
    // null.
    uint64_t (*clock)() = s_test_clock.load();
    return clock ? clock() : qnet_os_monotonic_ms();
}

void qnet_ice_set_test_clock(uint64_t (*now)()) { s_test_clock.store(now); }

const char* qnet_ice_state_name(int state) {
    static const char* const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    return state >= 0 && state <= 5 ? kNames[state] : "unknown";
}

const char* qnet_ice_candidate_type(const char* line) {
    if (!line) return "unknown";
    if (std::strstr(line, " typ relay")) return "relay";
    if (std::strstr(line, " typ srflx")) return "srflx";
    if (std::strstr(line, " typ prflx")) return "prflx";
    if (std::strstr(line, " typ host")) return "host";
    return "unknown";
}

// A relay on either end makes the whole path a relay. Otherwise the remote type wins if it is
// known: local host with remote srflx gives srflx, and a remote line without a type falls back to
// the local one.
const char* qnet_ice_path_type(const char* local_line, const char* remote_line) {
    const bool local_known = local_line && local_line[0];
    const bool remote_known = remote_line && remote_line[0];
    if (!local_known && !remote_known) return "unknown";
    const char* local_type = qnet_ice_candidate_type(local_line);
    const char* remote_type = qnet_ice_candidate_type(remote_line);
    if (std::strcmp(local_type, "relay") == 0 || std::strcmp(remote_type, "relay") == 0) return "relay";
    if (remote_known && std::strcmp(remote_type, "unknown") != 0) return remote_type;
    return local_type;
}

// Copies each line that is no candidate and each relay candidate, ending them all with a bare
// newline. The result is built in a local buffer and copied at the end, so out stays untouched on
// -1 and may be the same memory as sdp.
int qnet_ice_strip_non_relay(const char* sdp, char* out, size_t out_size) {
    if (!sdp || !out || out_size == 0) return -1;
    char buffer[4096];
    size_t used = 0;
    const size_t length = std::strlen(sdp);
    size_t pos = 0;
    while (pos < length) {
        size_t end = pos;
        while (end < length && sdp[end] != '\r' && sdp[end] != '\n') ++end;
        const size_t line_length = end - pos;
        size_t next = end;
        // A carriage return with its newline counts as one line end; taken as two, it would add an
        // empty line to the output.
        if (next < length) next += sdp[next] == '\r' && next + 1 < length && sdp[next + 1] == '\n' ? 2 : 1;
        const char* line = sdp + pos;
        size_t lead = 0;
        while (lead < line_length && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
        std::string_view view(line + lead, line_length - lead);
        const bool candidate = view.starts_with("a=candidate:") || view.starts_with("candidate:");
        const bool relay = std::string_view(line, line_length).find(" typ relay") != std::string_view::npos;
        if (!candidate || relay) {
            // The copied lines with their newlines may come to 4094 bytes; a longer description is
            // refused whole and not cut.
            if (used + line_length + 1 > 4094) return -1;
            std::memcpy(buffer + used, line, line_length);
            used += line_length;
            buffer[used++] = '\n';
        }
        pos = next;
    }
    if (used + 1 > out_size) return -1;
    std::memcpy(out, buffer, used);
    out[used] = '\0';
    return 0;
}

int qnet_ice_candidate_address_public(const char* line) {
    if (!line) return -1;
    if (starts_with(line, "a=")) line += 2;
    if (starts_with(line, "candidate:")) line += 10;
    char field[128];
    int index = 0;
    const char* p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
        if (++index == 5) {
            const size_t n = std::min<size_t>(size_t(p - start), sizeof field - 1);
            std::memcpy(field, start, n);
            field[n] = '\0';
            return dotted_quad_public(field);
        }
    }
    return -1;
}
