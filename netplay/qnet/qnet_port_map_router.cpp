// Texts of the router exchange: XML element texts, the IGD's control URL, URL resolution and the
// default gateway from Linux's routing table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/qnet/qnet_port_map.h"

namespace {

// In order of preference. qnet_hr_igd_control_url makes one full pass over the description for
// each entry, so WANIPConnection:2 wins even when a PPP service stands earlier in the document.
constexpr const char* kWantedServices[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};

// Refuses a text that does not fit instead of cutting it: 15 characters fit a 16-byte buffer, 16
// do not. On failure the buffer is left untouched, so callers empty it first.
bool copy_out(const std::string& text, char* out, size_t size) {
    if (!out || size == 0 || text.size() >= size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Where a tag name ends: at '>', '/' or white space.
bool name_ends(char c) { return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The scheme and host part of an http URL ("http://host:port"), or empty.
std::string scheme_host(const std::string& url) {
    const size_t sep = url.find("://");
    if (sep == std::string::npos) return {};
    // The search starts behind the "://", or its own slashes would end the host part. A URL
    // without a path is returned whole.
    const size_t slash = url.find('/', sep + 3);
    return slash == std::string::npos ? url : url.substr(0, slash);
}

}  // namespace

// Copies the text of the first element with this local name and returns 1. Returns 0 with an empty
// output when there is none or the text does not fit. The text is copied raw, with entities and
// surrounding white space kept.
int qnet_hr_xml_text(const char* xml, const char* name, char* out, size_t size) {
    if (out && size) out[0] = 0;
    if (!xml || !name || !*name) return 0;
    const size_t name_len = std::strlen(name);
    for (const char* lt = std::strchr(xml, '<'); lt; lt = std::strchr(lt + 1, '<')) {
        const char* tag = lt + 1;
        if (*tag == '/' || *tag == '?' || *tag == '!') continue;
        const char* end = tag;
        while (*end && !name_ends(*end)) ++end;
        const std::string full(tag, size_t(end - tag));
        // The namespace prefix is dropped, so "s:controlURL" matches "controlURL".
        const size_t colon = full.rfind(':');
        const std::string local = colon == std::string::npos ? full : full.substr(colon + 1);
        if (local.size() != name_len || local != name) continue;
        // Searched from the end of the name, so attributes are stepped over. A self-closing
        // element has no text, and the search goes on to the next one.
        const char* gt = std::strchr(end, '>');
        if (!gt || gt[-1] == '/') continue;
        // The text runs to the next closing tag of whatever name, which suits only elements
        // without children.
        const char* close = std::strstr(gt + 1, "</");
        if (!close) return 0;
        const std::string text(gt + 1, size_t(close - gt - 1));
        return copy_out(text, out, size) ? 1 : 0;
    }
    return 0;
}

// Three cases: a URL with a scheme is taken as it is, one starting with '/' goes on the base's
// origin, and anything else replaces the last path segment of the base.
int qnet_hr_absolute_url(const char* url, const char* base, char* out, size_t size) {
    if (out && size) out[0] = 0;
    if (!url || !base || !out) return 0;
    const std::string u = url;
    std::string result;
    if (u.find("://") != std::string::npos) {
        result = u;
    } else {
        const std::string b = base;
        const std::string origin = scheme_host(b);
        if (origin.empty()) return 0;
        if (!u.empty() && u[0] == '/') {
            result = origin + u;
        } else {
            // With a base path of "/d/x.xml" and the URL "ctl" the path becomes "/d/ctl". A base
            // without a path counts as "/".
            const std::string path = b.size() > origin.size() ? b.substr(origin.size()) : "/";
            result = origin + path.substr(0, path.rfind('/') + 1) + u;
        }
    }
    return copy_out(result, out, size) ? 1 : 0;
}

int qnet_hr_igd_control_url(const char* description, const char* description_url, char* out_control,
                            size_t control_size, char* out_service, size_t service_size) {
    if (out_control && control_size) out_control[0] = 0;
    if (out_service && service_size) out_service[0] = 0;
    if (!description || !description_url) return 0;
    char base[512];
    // A missing, empty or over-long URLBase (512 bytes or more) falls back to the address the
    // description came from.
    if (!qnet_hr_xml_text(description, "URLBase", base, sizeof base) || !base[0])
        std::snprintf(base, sizeof base, "%s", description_url);
    for (const char* wanted : kWantedServices) {
        // The closing '>' in the search text keeps "<serviceType>" and "<serviceList>" from
        // matching.
        for (const char* open = std::strstr(description, "<service>"); open; open = std::strstr(open + 1, "<service>")) {
            const char* close = std::strstr(open, "</service>");
            if (!close) break;
            std::string block(open, size_t(close - open));
            // Only the first 2047 bytes of a service block are searched; elements behind that
            // count as absent.
            if (block.size() > 2047) block.resize(2047);
            char type[128], control[512];
            if (!qnet_hr_xml_text(block.c_str(), "serviceType", type, sizeof type) || std::strcmp(type, wanted) != 0)
                continue;
            if (!qnet_hr_xml_text(block.c_str(), "controlURL", control, sizeof control) || !control[0]) continue;
            if (!qnet_hr_absolute_url(control, base, out_control, control_size)) return 0;
            if (!copy_out(wanted, out_service, service_size)) return 0;
            return 1;
        }
    }
    return 0;
}

int qnet_hr_gateway_from_route(const char* route_table, char* out, size_t size) {
    if (out && size) out[0] = 0;
    if (!route_table) return 0;
    // The first line holds the column headings. A table without a line break has no rows and gives
    // 0.
    const char* line = std::strchr(route_table, '\n');
    while (line) {
        ++line;
        const char* next = std::strchr(line, '\n');
        const std::string text = next ? std::string(line, size_t(next - line)) : std::string(line);
        char iface[64], destination[16], gateway[16];
        // A default route has destination zero; a zero gateway there means no router to ask. The
        // widths leave room for each array's terminator.
        if (std::sscanf(text.c_str(), "%63s %15s %15s", iface, destination, gateway) == 3 &&
            std::strcmp(destination, "00000000") == 0 && std::strcmp(gateway, "00000000") != 0 &&
            std::strlen(gateway) == 8) {
            char* endp = nullptr;
            const unsigned long v = std::strtoul(gateway, &endp, 16);
            if (endp && *endp == 0) {
                char dotted[16];
                // The kernel prints the address as a little-endian number, so the lowest byte is
                // the first octet: 0100000A gives 10, 0, 0, 1.
                std::snprintf(dotted, sizeof dotted, "%lu.%lu.%lu.%lu", v & 255ul, (v >> 8) & 255ul, (v >> 16) & 255ul,
                              (v >> 24) & 255ul);
                return copy_out(dotted, out, size) ? 1 : 0;
            }
        }
        line = next;
    }
    return 0;
}

int qnet_hr_default_gateway(char* out, size_t size) {
    if (out && size) out[0] = 0;
    std::FILE* f = std::fopen("/proc/net/route", "r");
    if (!f) return 0;
    // Files under /proc report no usable size, so the table is read in pieces until the end, and
    // no more is added once it holds 1 MiB.
    std::string table;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && table.size() < (1u << 20)) table.append(buf, n);
    std::fclose(f);
    return qnet_hr_gateway_from_route(table.c_str(), out, size);
}
