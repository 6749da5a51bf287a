/*
 * Picks one BIOS for a match from the players' offers and converts BIOS checksums to text and
 * back. Settling writes a verdict that the refusal text later reads together with the same offers
 * array, because the conflict fields are indexes into it. A CRC of 0 means no usable dump when
 * settling, becomes an empty string when formatted, and is what parsing returns for bad text. No
 * state is kept between calls.
 */
#include "netplay/netplay_bios_settle.h"

#include <cstdio>

namespace {

struct KnownBios {
    uint32_t crc;
    const char* name;
};
constexpr KnownBios kKnownBios[] = {
    {0x37157331u, "SCPH-1001"}, {0xFF3EEB8Cu, "SCPH-5500"}, {0x8D8CB7E4u, "SCPH-5501"}, {0xD786F0B9u, "SCPH-5552"}};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Starts from the OpenBIOS verdict, which also stands when there are no offers. Matching retail
// dumps win unless someone prefers OpenBIOS, the host does not hold to retail and everyone can run
// OpenBIOS. An absent entry is a problem but does not clear all_openbios.
NetplayBiosSettle* netplay_bios_settle(NetplayBiosSettle* out, const NetplayBiosOffer* offers, int count) {
    if (!out) return out;
    *out = {0, 0, -1, -1};
    if (!offers || count <= 0) return out;
    bool all_openbios = true, someone_prefers = false, host_keeps_retail = false;
    uint32_t ref_crc = 0;
    int ref_index = -1;
    bool problem = false;
    int prob_a = -1, prob_b = -1;
    for (int i = 0; i < count; ++i) {
        const NetplayBiosOffer& o = offers[i];
        if (o.present && !o.can_openbios) all_openbios = false;
        // After the first problem the loop goes on just for all_openbios, which then decides
        // between OpenBIOS and refusal.
        if (problem) continue;
        if (o.present && o.prefer_openbios) someone_prefers = true;
        if (o.present && o.is_lobby_host && !o.prefer_openbios && o.can_scph1001) host_keeps_retail = true;
        if (!o.present || !o.can_scph1001 || o.retail_crc == 0) {
            problem = true;
            prob_a = i;
            continue;
        }
        if (ref_index < 0) {
            ref_index = i;
            ref_crc = o.retail_crc;
        } else if (o.retail_crc != ref_crc) {
            // With dumps A, A, B the conflict is 0 and 2; an unusable dump first met at index 1
            // gives 1 and -1.
            problem = true;
            prob_a = ref_index;
            prob_b = i;
        }
    }
    if (!problem) {
        if (someone_prefers && !host_keeps_retail && all_openbios) return out;
        out->kind = 1;
        out->retail_crc = ref_crc;
        return out;
    }
    if (all_openbios) return out;
    out->kind = 2;
    out->conflict_a = prob_a;
    out->conflict_b = prob_b;
    return out;
}

const char* netplay_bios_token(int kind) {
    if (kind == 0) return "openbios";
    if (kind == 1) return "scph1001";
    return "";
}

// Zero padding keeps the text at the eight digits netplay_bios_parse_crc requires.
void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size) {
    if (!buf || size == 0) return;
    if (crc == 0)
        buf[0] = '\0';
    else
        std::snprintf(buf, size, "%08x", unsigned(crc));
}

// Takes exactly eight hex digits with blanks allowed around them. "0037" gives 0: its terminator
// is no digit, which also stops the read at the end of the text.
uint32_t netplay_bios_parse_crc(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    uint32_t crc = 0;
    for (int i = 0; i < 8; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) return 0;
        crc = (crc << 4) | uint32_t(d);
    }
    for (const char* p = text + 8; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
    return crc;
}

void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size) {
    if (!buf || size == 0) return;
    for (const KnownBios& k : kKnownBios)
        if (k.crc == crc) {
            std::snprintf(buf, size, "%s", k.name);
            return;
        }
    std::snprintf(buf, size, "BIOS %08x", unsigned(crc));
}

void netplay_bios_describe_refusal(const NetplayBiosSettle* result, const NetplayBiosOffer* offers, int count,
                                   char* buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!result || result->kind != 2) return;
    const int a = result->conflict_a, b = result->conflict_b;
    // Two valid indexes mean differing dumps; a conflict_b of -1 means one player's offer was
    // unusable and gets the general text.
    if (offers && a >= 0 && b >= 0 && a < count && b < count) {
        char na[32], nb[32];
        netplay_bios_describe_crc(offers[a].retail_crc, na, sizeof na);
        netplay_bios_describe_crc(offers[b].retail_crc, nb, sizeof nb);
        std::snprintf(buf, size,
                      "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same "
                      "BIOS dump.",
                      na, nb);
        return;
    }
    std::snprintf(buf, size,
                  "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
}
