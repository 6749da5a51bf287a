/*
 * Builds a netplay configuration in layers: fixed starting values first, then whatever the
 * environment sets on top of them. The defaults must run first, because they clear the whole
 * record and would wipe out anything read earlier. A variable that is unset or empty leaves its
 * field as it was, and so does an unknown transport or mode word, which is logged.
 */
#include "netplay/netplay_config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"

namespace {

const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Only the first character counts: "0" and "01" are off, "1" and "yes" are on, null is off.
bool first_char_on(const char* v) { return v && *v && *v != '0'; }

}  // namespace

void psx_netplay_config_defaults(PsxNetplayConfig* config) {
    if (!config) return;
    std::memset(config, 0, sizeof *config);
    config->slots = 2;
    config->input_player = -1;
    config->delay = 2;
    config->prediction = 4;
    config->session_id = 1;
    std::snprintf(config->bind, sizeof config->bind, "%s", "0.0.0.0:7777");
}

// "auto" must match exactly and gives delay 2 with delay_named 0; "5" gives delay 5 with
// delay_named 1. The config pointer is used unchecked, so it must not be null.
void psx_netplay_parse_delay(const char* text, PsxNetplayConfig* config) {
    config->delay_auto = text && !std::strcmp(text, "auto") ? 1 : 0;
    config->delay = config->delay_auto ? 2 : std::atoi(text ? text : "");
    config->delay_named = config->delay_auto ? 0 : 1;
}

void psx_netplay_apply_env(PsxNetplayConfig* config) {
    if (!config) return;
    if (first_char_on(env_text("PSX_NETPLAY"))) config->enabled = 1;
    if (const char* v = env_text("PSX_NET_SLOT")) config->local_slot = std::atoi(v);
    if (const char* v = env_text("PSX_NET_SLOTS")) config->slots = std::atoi(v);
    if (const char* v = env_text("PSX_NET_INPUT_PLAYER")) config->input_player = std::atoi(v);
    if (const char* v = env_text("PSX_NET_DELAY")) psx_netplay_parse_delay(v, config);
    if (const char* v = env_text("PSX_NET_PREDICTION")) {
        char* end = nullptr;
        const long asked = std::strtol(v, &end, 10);
        // Clamped while still a long, so a huge number ends at 16 instead of being cut by the
        // cast. "20" gives 16 and "8x" gives 8, and both are logged: the first was changed, the
        // second has text left over.
        config->prediction = int(std::clamp(asked, 2L, 16L));
        if (*end || asked != config->prediction)
            platform::log_error("PSX_NET_PREDICTION=%s is not a whole number from 2 to 16: %d is used", v,
                                config->prediction);
    }
    if (const char* v = env_text("PSX_NET_SESSION_ID")) config->session_id = uint32_t(std::strtoul(v, nullptr, 10));
    // 63 characters and the terminator fill the 64-byte field.
    if (const char* v = env_text("PSX_NET_BIND")) std::snprintf(config->bind, sizeof config->bind, "%.63s", v);
    if (const char* v = env_text("PSX_NET_PEER")) std::snprintf(config->peer, sizeof config->peer, "%.63s", v);
    if (const char* v = env_text("PSX_NET_TRANSPORT")) {
        if (!std::strcmp(v, "udp") || !std::strcmp(v, "UDP"))
            config->transport = 0;
        else if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE"))
            config->transport = 1;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN"))
            config->transport = 2;
        else
            platform::log_error("PSX_NET_TRANSPORT=%s ignored (expected udp, lan or ice)", v);
    }
    if (first_char_on(env_text("PSX_NET_FORCE_TURN"))) config->force_turn = 1;
    if (const char* v = env_text("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb"))
            config->mode = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync"))
            config->mode = 0;
        else
            platform::log_error("PSX_NET_MODE=%s ignored (expected rollback or delay-sync)", v);
    }
    // Unlike PSX_NETPLAY, which can only switch its field on, a leading "0" here clears the field.
    if (const char* v = env_text("PSX_NET_GUEST_MEMCARD")) config->guest_memcard = *v != '0';
    if (const char* v = env_text("PSX_NET_HOST_SPECTATES")) config->host_spectates = *v != '0';
    // No title netplay profile exists in this build to forbid rollback: the mode stays as asked.
}
