// The answer to a netplay query (--netplay-query): what this program would send when joining
// ("identity"), or the match a host would settle from a described room ("settle").
#include <cstdio>
#include <cstring>
#include <string>

#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_handoff.h"
#include "netplay/lobby/lobby_local_caps.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace {

constexpr size_t kMessageBuffer = 9647;
// Caps the query text at 1 MiB.
constexpr size_t kQueryLimit = 1 << 20;

// Stays null until the host program sets it; an identity answer then reports the disc as not ok.
DravikLauncherCDiscVerifyFn s_disc_verify = nullptr;

// A missing or unreadable query reads as empty (and is answered as an unknown query).
std::string read_query(const char* path) {
    std::string text, error;
    bool more = false;
    if (!path || !platform::read_input_file(path, kQueryLimit, text, error, &more)) return "";
    return text;
}

// Starts with a comma, so the object must already have a member. Null or empty text is replaced by
// a general sentence, so the error is never blank.
void append_error(std::string& out, const char* text) {
    out += ",\"error\":";
    zq_np_json_escaped(out, text && *text ? text : "the match cannot be settled");
}

// Appends the disc result, then the ready and start messages. Those two are inserted unquoted
// because they are JSON themselves, and one that cannot be built is left out.
void answer_identity(std::string& out, const char* disc, const DravikLauncherCSettings* settings) {
    DravikLauncherCDiscVerify verify{};
    // Without a disc path or a verifier the record stays zeroed, so fingerprint and note are
    // written as empty strings.
    const bool checked = disc && *disc && s_disc_verify && s_disc_verify(disc, &verify);
    out += ",\"join_fields\":{\"disc_fp\":";
    zq_np_json_escaped(out, verify.fingerprint);
    out += "}";
    out += checked && verify.verdict == 1 ? ",\"disc_ok\":true" : ",\"disc_ok\":false";
    out += ",\"disc_detail\":";
    zq_np_json_escaped(out, verify.note);
    std::string message(kMessageBuffer, '\0');
    // The string is full of zero bytes up to its size, so the text is taken through c_str();
    // appending the string itself would put the padding into the answer.
    if (psx_lobby_ready_message(1, message.data(), message.size()) == 0)
        out += ",\"ready\":" + std::string(message.c_str());
    const PsxLobbyMatchCaps caps = zq_netplay_caps_from_settings(settings);
    if (psx_lobby_start_message(&caps, message.data(), message.size()) == 0)
        out += ",\"start\":" + std::string(message.c_str());
}

// Replays the described room into the lobby client first, because the member list is read from
// there. A failure in the replay or in the BIOS choice ends the answer with an error and no start
// message.
void answer_settle(std::string& out, const std::string& query, const DravikLauncherCSettings* settings) {
    char error[256] = "";
    if (psx_lobby_replay_room(query.c_str(), error, sizeof error) != 0) {
        append_error(out, error);
        return;
    }
    PsxLobbyMatchCaps caps = zq_netplay_caps_from_settings(settings);
    bool guest_card = false;
    for (int i = 0, n = psx_lobby_member_count(); i < n; ++i) {
        PsxLobbyMember m{};
        // Looks for the member by seat number, as the list index need not equal the seat. If
        // nobody holds seat 1, no guest card is used.
        if (!psx_lobby_member_get(i, &m) || m.seat != 1) continue;
        guest_card = m.memcard.valid && m.memcard.has_card && m.memcard.share;
        break;
    }
    // Needs both the host's permission and a shared card: permission 1 with share 0 gives 0.
    caps.guest_memcard_active = g_lnch_guest_memcard && guest_card ? 1 : 0;
    std::printf("kestrivel: lobby guest memcard (P2 card as slot 2) = %s\n", caps.guest_memcard_active ? "on" : "off");
    std::fflush(stdout);
    // Fills the BIOS fields of the settings, so it must come before the start message is built
    // from them.
    if (psx_lobby_settle_session_bios(caps.session_bios, 16, &caps.session_bios_crc, error, sizeof error) != 0) {
        append_error(out, error);
        return;
    }
    std::string message(kMessageBuffer, '\0');
    if (psx_lobby_start_message(&caps, message.data(), message.size()) == 0)
        out += ",\"start\":" + std::string(message.c_str());
}

}  // namespace

void zq_np_set_disc_verifier(DravikLauncherCDiscVerifyFn verify) { s_disc_verify = verify; }

void zq_np_json_escaped(std::string& out, const char* text) {
    out += '"';
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else {
            // Control bytes become spaces: the reader of the answer takes the text as one line.
            out += c < 32 ? ' ' : char(c);
        }
    }
    out += '"';
}

int zq_np_answer_query(const char* query_path, const DravikLauncherCSettings* settings, const char* disc_path) {
    const std::string query = read_query(query_path);
    char kind[32] = "", disc[1024] = "";
    psx_lobby_json_str(query.c_str(), "handoff_query", kind, sizeof kind);
    psx_lobby_json_str(query.c_str(), "handoff_disc", disc, sizeof disc);
    // The object stays open until the closing brace below; whatever is appended in between begins
    // with its own comma.
    std::string out = "{\"v\":1,\"engine\":\"kestrivel\",\"handoff\":1";
    // Refreshed before either kind of answer, so neither is built on an older BIOS offer.
    zq_np_refresh_bios_offer(settings && settings->bios_path[0] ? settings->bios_path : nullptr);
    // A disc named in the query takes precedence over the path passed in.
    if (!std::strcmp(kind, "identity"))
        answer_identity(out, disc[0] ? disc : disc_path, settings);
    else if (!std::strcmp(kind, "settle"))
        answer_settle(out, query, settings);
    else
        out += ",\"error\":\"unknown query\"";
    out += "}\n";
    // Written whole or not at all: the asking process reads it as soon as this one ends.
    const std::string answer_path = std::string(query_path ? query_path : "") + ".answer";
    return psx::atomic_write_file(answer_path, out, nullptr) ? 0 : 1;
}
