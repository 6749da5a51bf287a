// The sentences a match's end or a failed start shows the player; pure functions over their arguments.
#include <cstdio>
#include <cstring>

#include "netplay/driver/netplay_driver.h"

namespace {

// Turns end codes and start failures into sentences for the player. An end code is looked up in a
// fixed table, while a start failure goes through a chain of cases that writes into the caller's
// buffer. The report variant masks both addresses first and then runs the same chain, so the two
// wordings can't drift apart. The remaining functions refuse a seat's device, time a boot mismatch
// and copy the host's boot modes. No state is kept between calls, so their order doesn't matter.
struct Reason {
    const char* code;
    const char* sentence;
};

// Codes are matched exactly and case-sensitively, so a code spelled differently where it is raised
// finds no sentence here.
constexpr Reason kReasons[] = {
    {"netplay_boot_mismatch",
     "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
    {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
    {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
    {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
    {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
    {"netplay_relay_unreachable",
     "The match could not start: the relay (TURN) server did not answer, and this match goes through the relay "
     "only."},
    {"netplay_link_failed",
     "The match could not start: no network path to the other player was found. Check that your firewall allows the "
     "game, then try again."},
    {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    {"netplay_content_mismatch",
     "The match could not start: the players do not have the same game (their discs, game options or mods "
     "differ)."},
    {"netplay_desync", "The match ended: the players' games no longer matched and could not be put back in step."},
};

// Accepts only 1 to 80 bytes of printable ASCII. One byte outside 32 to 126, such as a line break
// or part of a UTF-8 letter, rejects the whole text, and the caller then shows the number alone.
bool printable_note(const char* text) {
    if (!text || !*text) return false;
    const size_t n = std::strlen(text);
    // This limit keeps the note within its 112 bytes: 14 for "(system error ", up to 11 for the
    // number, 2 for ": ", 80 of text, the bracket and the terminator make 109.
    if (n > 80) return false;
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) < 32 || static_cast<unsigned char>(text[i]) > 126) return false;
    return true;
}

// The order of cases matters: a build without netplay is reported before the code is looked at,
// then -3 is split by kind, then -4, and any other code is printed as a number. A null or
// zero-sized buffer is left alone; longer sentences are cut to fit.
void compose(int code, int netplay_built, const char* bind, const char* peer, int kind, int system_error,
             const char* system_text, char* buf, size_t size) {
    if (!buf || !size) return;
    char host[64] = "", port[64] = "";
    if (bind) {
        // Splitting at the last colon keeps an IPv6 host whole: "[::1]:7000" gives "[::1]" and
        // "7000". Without a colon both parts stay empty.
        if (const char* colon = std::strrchr(bind, ':')) {
            const size_t n = size_t(colon - bind);
            // A host of 64 characters or more would not fit with its terminator, so host and port
            // both stay empty.
            if (n < 64) {
                // ":7000" has an empty host, shown as the IPv4 wildcard address.
                if (n == 0)
                    std::snprintf(host, sizeof host, "0.0.0.0");
                else
                    std::snprintf(host, sizeof host, "%.*s", int(n), bind);
                std::snprintf(port, sizeof port, "%s", colon + 1);
            }
        }
    }
    // Passing null to %s is undefined, so a missing peer becomes an empty string.
    if (!peer) peer = "";
    char note[112];
    if (printable_note(system_text))
        std::snprintf(note, sizeof note, "(system error %d: %s)", system_error, system_text);
    else
        std::snprintf(note, sizeof note, "(system error %d)", system_error);
    if (!netplay_built) {
        std::snprintf(buf, size, "This build has no netplay: it was built without the netplay library.");
        return;
    }
    if (code == -3) {
        if (kind == 1) {
            const int e = system_error;
            // These three groups print the bare number; the system's own text appears only in the
            // fallback below and for kind 3.
            if (e == 13 || e == 10013)
                std::snprintf(buf, size,
                              "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system "
                              "does not allow this port. Choose another port and start again.",
                              port, host, e);
            else if (e == 48 || e == 98 || e == 10048)
                std::snprintf(buf, size,
                              "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or "
                              "the operating system holds that port. Choose another port and start again.",
                              port, host, e);
            else if (e == 49 || e == 99 || e == 10049)
                std::snprintf(buf, size,
                              "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                              "computer's addresses. Check the listen address and start again.",
                              host, e);
            else
                std::snprintf(buf, size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, note);
        } else if (kind == 3) {
            std::snprintf(buf, size, "Netplay could not open a network socket %s.", note);
        } else if (kind == 2) {
            // Quotes bind as it was given, since host and port may be empty when it could not be
            // split.
            std::snprintf(buf, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.",
                          bind ? bind : "");
        } else if (kind == 4) {
            std::snprintf(buf, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                          peer);
        } else {
            std::snprintf(buf, size, "Netplay could not start its connection on %.60s.", bind ? bind : "");
        }
        return;
    }
    if (code == -4) {
        std::snprintf(buf, size, "Netplay could not start the online connection.");
        return;
    }
    std::snprintf(buf, size, "Netplay could not start (code %d).", code);
}

}  // namespace

// Returns null for a null or unknown code, so the caller needs its own fallback. The result points
// at a string literal and must not be freed.
const char* netplay_exit_reason_text(const char* code) {
    if (!code) return nullptr;
    for (const Reason& r : kReasons)
        if (!std::strcmp(r.code, code)) return r.sentence;
    return nullptr;
}

void netplay_start_failure_text(int code, int netplay_built, const char* bind, const char* peer, int kind,
                                int system_error, const char* system_text, char* buf, size_t size) {
    compose(code, netplay_built, bind, peer, kind, system_error, system_text, buf, size);
}

void netplay_start_failure_report_text(int code, int netplay_built, const char* bind, const char* peer, int kind,
                                       int system_error, const char* system_text, char* buf, size_t size) {
    // Stays as it is when bind is null or has no usable port, so the original text never reaches
    // the sentence.
    char masked_bind[80] = "(address)";
    if (bind) {
        const char* colon = std::strrchr(bind, ':');
        const size_t digits = colon ? std::strlen(colon + 1) : 0;
        // Only 1 to 5 digits after the last colon count as a port: "host:7000" becomes
        // "(address):7000". Anything else may be part of an address and is dropped.
        bool numeric = colon && digits >= 1 && digits <= 5;
        for (size_t i = 0; numeric && i < digits; ++i) numeric = colon[1 + i] >= '0' && colon[1 + i] <= '9';
        if (numeric) std::snprintf(masked_bind, sizeof masked_bind, "(address)%s", colon);
    }
    // An empty peer stays empty, so the report still tells a missing address from an unusable one.
    const char* masked_peer = peer && *peer ? "(address)" : "";
    compose(code, netplay_built, masked_bind, masked_peer, kind, system_error, system_text, buf, size);
}

// Returns 1 when the seat is refused, even without a buffer to write to. Kind 0 returns 0 and
// leaves buf untouched.
int netplay_seat_refusal(int device_kind, int port, char* buf, size_t size) {
    if (device_kind == 0) return 0;
    const char* name = device_kind == 1   ? "PS1 Mouse"
                       : device_kind == 2 ? "neGcon"
                       : device_kind == 3 ? "GunCon"
                                          : "device that is not a pad";
    if (buf && size)
        std::snprintf(buf, size,
                      "Netplay needs a pad or the keyboard: port %d is set to a %s. Change the controller for that "
                      "port and start again.",
                      port, name);
    return 1;
}

// A since_ms of 0 means no mismatch is being timed. The unsigned subtraction survives a clock
// wrap: since 0xFFFFFFF0 and now 0x10 gives 32 ms.
int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms) {
    return since_ms != 0 && now_ms - since_ms >= hold_ms ? 1 : 0;
}

int netplay_boot_mode_settle(const NetplayBootModes* host, NetplayBootModes* local) {
    if (!host || !local) return 0;
    // The old values are kept because the next lines overwrite them before the comparison.
    const NetplayBootModes was = *local;
    local->hle = host->hle ? 1 : 0;
    local->keep_intro = host->keep_intro ? 1 : 0;
    local->fast_boot = host->fast_boot ? 1 : 0;
    // Compares truth values, so a local 2 that becomes 1 is not reported as a change.
    return (!was.hle != !local->hle) || (!was.keep_intro != !local->keep_intro) || (!was.fast_boot != !local->fast_boot)
               ? 1
               : 0;
}
