/*
 * Holds the session BIOS as a token and CRC pair in two globals, which the setter replaces
 * together and the logger reads.
 */
#include "netplay/lobby/lan_session_bios.h"

#include <cstdio>
#include <cstring>

#include "netplay/netplay_bios_settle.h"

char g_lnch_session_bios[16] = "";
uint32_t g_lnch_session_bios_crc = 0;

void zq_np_set_session_bios_token(const char* token, uint32_t crc) {
    // Clearing first means a null or unknown token leaves the pair empty, not at its previous
    // value.
    g_lnch_session_bios[0] = '\0';
    g_lnch_session_bios_crc = 0;
    if (!token) return;
    const bool openbios = std::strcmp(token, "openbios") == 0;
    const bool retail = std::strcmp(token, "scph1001") == 0;
    if (!openbios && !retail) return;
    std::snprintf(g_lnch_session_bios, sizeof g_lnch_session_bios, "%s", token);
    // For "openbios" the CRC stays 0 whatever the caller passed.
    if (retail) g_lnch_session_bios_crc = crc;
}

void zq_np_log_settled_bios(const char* where) {
    if (std::strcmp(g_lnch_session_bios, "scph1001") == 0 && g_lnch_session_bios_crc != 0) {
        char name[32];
        netplay_bios_describe_crc(g_lnch_session_bios_crc, name, sizeof name);
        std::printf("kestrivel: %s settled session BIOS = %s (retail %s, crc %08x)\n", where, g_lnch_session_bios, name,
                    unsigned(g_lnch_session_bios_crc));
    } else {
        // Retail with CRC 0 also lands here, and an empty token prints as "openbios".
        std::printf("kestrivel: %s settled session BIOS = %s\n", where,
                    g_lnch_session_bios[0] ? g_lnch_session_bios : "openbios");
    }
    std::fflush(stdout);
}
