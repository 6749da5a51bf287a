// Account sign-in, automatch, chat reports and blocks; none of these requests leaves a LAN room.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lobby_account.h"
#include "netplay/lobby/lobby_client.h"
#include "platform/run_files.h"

namespace {
// Adapts the account and lobby clients to launcher callbacks, whose unnamed void* argument is
// ignored. Account sync chooses the secret file before it initialises the account client, and
// later polling logs state changes. Chat reports, block lists, the automatch availability check
// and queueing test for a LAN room before touching the lobby. Ruleset and match results are
// fetched into lobby structures, then copied field by field into the launcher's own.
int s_account_state = -1;
// The URL last passed to the account client; repeating it makes the sync a no-op.
std::string s_synced_url;
// Set before the path is worked out, so the choice is attempted once per process, whether or not
// it yields a path.
bool s_secret_set = false;
}  // namespace

// Null and empty URLs are ignored and leave the previous account setup in place. A changed URL
// initialises the client again but keeps the secret path chosen the first time.
void dravik_netplay_account_sync(const char* url) {
    if (!url || !*url || s_synced_url == url) return;
    if (!s_secret_set) {
        s_secret_set = true;
        char path[512];
        if (*platform::run_files_folder()) {
            // With a data folder the secret lives there; one an older run kept beside the program
            // comes along once (copied, the old file is only read).
            const std::string data = platform::run_file_path("netplay_secret");
            // The strict comparison leaves room for the terminator that the copy includes: at most
            // 511 characters fit in the 512-byte buffer. A longer path sets no secret path.
            if (data.size() < sizeof path) {
                std::memcpy(path, data.c_str(), data.size() + 1);
                char beside[512];
                // The import runs only while the data folder has no secret file, so an existing
                // one is not overwritten by the older copy.
                if (access(path, F_OK) != 0 && zq_np_exe_dir_path(nullptr, "netplay_secret", beside, sizeof beside)) {
                    const std::vector<QNetAccountSecret> old = qnet_account_secrets_read(beside);
                    // An empty read writes nothing, so no file is created here and a later run can
                    // try the import again.
                    if (!old.empty()) qnet_account_secrets_write(path, old);
                }
                // Comes after the import, so the file is already in place when the client learns
                // its path.
                qnet_account_set_secret_path(path);
            }
        } else if (zq_np_exe_dir_path(nullptr, "netplay_secret", path, sizeof path)) {
            qnet_account_set_secret_path(path);
        }
    }
    s_synced_url = std::string(url).substr(0, 255);
    // Has to follow the secret path setup above, so that the client is initialised with the path
    // already set.
    qnet_account_init(url);
}

int zq_np_account_available(void*) { return qnet_account_available(); }

int zq_np_account_login_begin(void*) {
    const int accepted = qnet_account_login_begin();
    std::fprintf(stderr, "netplay.account: sign-in request accepted=%d\n", accepted);
    std::fflush(stderr);
    return accepted;
}

// Made for repeated polling: a line is printed when the state differs from the last one seen. The
// stored -1 lets a first state of 0 or above be logged too.
int zq_np_account_state(void*) {
    const int state = qnet_account_state();
    if (state == s_account_state) return state;
    s_account_state = state;
    std::fprintf(stderr, "netplay.account: state=%d\n", state);
    // State 3 is the one whose error text is logged; a null text prints as empty.
    if (state == 3) {
        const char* e = qnet_account_error();
        std::fprintf(stderr, "netplay.account: failure=%s\n", e ? e : "");
    }
    std::fflush(stderr);
    return state;
}

const char* zq_np_account_handle(void*) { return qnet_account_handle(); }
const char* zq_np_account_username(void*) { return qnet_account_username(); }
const char* zq_np_account_error(void*) { return qnet_account_error(); }
int zq_np_account_sign_out(void*) { return qnet_account_sign_out(); }
int zq_np_account_set_handle(void*, const char* handle) { return qnet_account_set_handle(handle); }

int zq_np_chat_report(void*, const char* const* ids, int count, const char* reason, const char* note) {
    return zq_np_in_lan_room() ? -1 : psx_lobby_report_chat(ids, count, reason, note);
}

int zq_np_set_blocks(void*, const char* accounts) { return zq_np_in_lan_room() ? -1 : psx_lobby_set_blocks(accounts); }

// Has a side effect: when automatch is not available yet, it requests the rulesets and then asks
// again. A caller that gets 0 can poll, since a later call may find them.
int zq_np_automatch_available(void*) {
    if (zq_np_in_lan_room() || !psx_lobby_connected()) return 0;
    if (!psx_lobby_automatch_available()) psx_lobby_automatch_request_rulesets();
    return psx_lobby_automatch_available();
}

int zq_np_automatch_ruleset_count(void*) { return psx_lobby_automatch_ruleset_count(); }

int zq_np_automatch_ruleset_get(void*, int index, DravikLauncherCNetplayRuleset* out) {
    PsxLobbyRuleset r{};
    // On failure out keeps its old contents; on success it is cleared first, so fields not copied
    // below read as zero.
    if (!out || !psx_lobby_automatch_ruleset_get(index, &r)) return 0;
    *out = DravikLauncherCNetplayRuleset{};
    zq_np_copy(out->id, sizeof out->id, r.id);
    zq_np_copy(out->label, sizeof out->label, r.label);
    zq_np_copy(out->caps_summary, sizeof out->caps_summary, r.caps_summary);
    zq_np_copy(out->game_version, sizeof out->game_version, r.game_version);
    // A missing or negative seat count becomes 2, so the launcher gets a positive number.
    out->seat_count = r.seat_count > 0 ? r.seat_count : 2;
    return 1;
}

int zq_np_automatch_queue(void*, const char* id) {
    // Refuses with -1 before changing the disc fingerprint or queueing anything.
    if (zq_np_in_lan_room() || !psx_lobby_connected()) return -1;
    // The disc may have been chosen after the connection was made.
    psx_lobby_set_disc_fp(g_lnch_session_disc_fp.c_str());
    // Any nonzero lobby result is folded into -1, so callers see just 0 or -1.
    return psx_lobby_automatch_queue(id, 0, "") == 0 ? 0 : -1;
}

int zq_np_automatch_cancel(void*) { return psx_lobby_automatch_cancel(); }
int zq_np_automatch_state(void*) { return psx_lobby_automatch_state(); }
int zq_np_automatch_queued_secs(void*) { return psx_lobby_automatch_queued_secs(); }
int zq_np_automatch_pool(void*) { return psx_lobby_automatch_pool(); }

int zq_np_automatch_found_get(void*, DravikLauncherCNetplayFound* out) {
    PsxLobbyFound f{};
    // As with rulesets, a return of 0 leaves out untouched.
    if (!out || !psx_lobby_automatch_found_get(&f)) return 0;
    *out = DravikLauncherCNetplayFound{};
    zq_np_copy(out->opponent_handle, sizeof out->opponent_handle, f.opponent_handle);
    zq_np_copy(out->opponent_discord, sizeof out->opponent_discord, f.opponent_discord);
    zq_np_copy(out->country, sizeof out->country, f.country);
    zq_np_copy(out->ruleset_label, sizeof out->ruleset_label, f.ruleset_label);
    out->rtt_ms = f.rtt_ms;
    // A value copied at the time of the call; a countdown display has to fetch again to refresh
    // it.
    out->seconds_left = f.seconds_left;
    return 1;
}

int zq_np_automatch_accept(void*, int accept) { return psx_lobby_automatch_accept(accept); }
const char* zq_np_automatch_error(void*) { return psx_lobby_automatch_error(); }
