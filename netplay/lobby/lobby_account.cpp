// Account sign-in through the lobby server's HTTP endpoints: browser sign-in with the identity
// provider, the silent sign-in that proves the stored secret, handle changes and sign-out. Each job
// runs on a detached worker thread; the UI thread only starts jobs and reads copies of the texts.
#include "netplay/lobby/lobby_account.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "netplay/lobby/lobby_internal.h"
#include "platform/atomic_file.h"

namespace {

// The one record shared by the UI thread and the worker. The char arrays and port go through the
// lock, the atomics are read without it, and loaded is touched only by qnet_account_init and
// qnet_account_pump.
struct QNetAccount {
    std::mutex lock;  // guards the texts, host and port
    char host[192] = "";
    int port = 8765;
    // 0 is signed out, 1 a sign-in under way, 2 signed in, 3 failed with the reason in error.
    std::atomic<int> state{0};
    // Set when the server answers a sign-in start with 503 and cleared once a start succeeds.
    std::atomic<int> unavailable{0};
    // Asks the running job to stop. Jobs look at it between requests and sleeps, so a request
    // already under way finishes or times out first.
    std::atomic<int> cancel{0};
    // Set before a worker starts and cleared as its last step; this is what keeps jobs from
    // overlapping.
    std::atomic<int> busy{0};
    char secret[96] = "";
    char session[1024] = "";
    char player_id[64] = "";
    char handle[64] = "";
    char username[64] = "";
    char error[192] = "";
    char code[128] = "";
    char requested_handle[64] = "";
    std::atomic<int> job{0};
    bool loaded = false;
    // Limits the silent sign-in to one job per selected server; qnet_account_pump resets it when
    // the server changes.
    std::atomic<int> session_tried{0};
    char server[256] = "";         // "host:port" the sign-in is for
    bool secret_named = false;     // the secret in use came from this server's own line
    std::atomic<int> reselect{0};  // the server changed while a job ran
};

QNetAccount s_account;
char s_secret_path[512] = "";

// Longer text is cut to N - 1 characters and stays terminated; null is stored as an empty string.
template <size_t N>
void put(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text ? text : "");
}

// The mutex is not recursive: code that already holds the lock must call put instead, or it would
// deadlock.
template <size_t N>
void put_locked(char (&field)[N], const char* text) {
    std::lock_guard<std::mutex> g(s_account.lock);
    put(field, text);
}

template <size_t N>
std::string get_locked(const char (&field)[N]) {
    std::lock_guard<std::mutex> g(s_account.lock);
    return field;
}

void set_error(const char* text) { put_locked(s_account.error, text); }

const char* secret_path() { return s_secret_path[0] ? s_secret_path : "netplay_secret"; }

// The sign-in saved for the current server, into the record.
void load_secret() {
    // The file is read before the lock is taken, so the UI thread's getters do not wait on the
    // disk.
    const std::vector<QNetAccountSecret> entries = qnet_account_secrets_read(secret_path());
    std::lock_guard<std::mutex> g(s_account.lock);
    const int at = qnet_account_secret_pick(entries, s_account.server);
    put(s_account.player_id, at >= 0 ? entries[size_t(at)].id.c_str() : "");
    put(s_account.secret, at >= 0 ? entries[size_t(at)].secret.c_str() : "");
    s_account.secret_named = at >= 0 && !entries[size_t(at)].server.empty();
}

// A new sign-in for the current server replaces only that server's line.
bool store_secret(const char* id, const char* secret) {
    std::vector<QNetAccountSecret> entries = qnet_account_secrets_read(secret_path());
    const std::string server = get_locked(s_account.server);
    // The list was read fresh from the file, so lines of other servers, and those without a
    // server, are written back unchanged.
    std::erase_if(entries, [&](const QNetAccountSecret& e) { return e.server == server; });
    entries.push_back({id, secret, server});
    // The record changes only after the file was written; on failure the sign-in held in memory
    // stays as it was.
    if (!qnet_account_secrets_write(secret_path(), entries)) return false;
    std::lock_guard<std::mutex> g(s_account.lock);
    put(s_account.secret, secret);
    put(s_account.player_id, id);
    s_account.secret_named = true;
    return true;
}

// Forgets the sign-in in use. Its line goes when it was this server's own, or on a sign-out; a line
// without a server that this server rejected may be another server's and stays.
void forget_secret(bool signed_out) {
    std::string server, id, secret;
    bool named = false;
    {
        std::lock_guard<std::mutex> g(s_account.lock);
        server = s_account.server;
        id = s_account.player_id;
        secret = s_account.secret;
        named = s_account.secret_named;
        // The copies above are taken before this wipe because the file lines below are matched
        // against the old values. Clearing the id and secret also stops the pump from trying them
        // again.
        s_account.secret[0] = '\0';
        s_account.player_id[0] = '\0';
        s_account.secret_named = false;
    }
    std::vector<QNetAccountSecret> entries = qnet_account_secrets_read(secret_path());
    const size_t before = entries.size();
    std::erase_if(entries, [&](const QNetAccountSecret& e) {
        // A named secret removes this server's line. An unnamed one is removed only on a sign-out,
        // and only where id and secret both match. An unnamed one that was merely rejected removes
        // nothing.
        return named ? e.server == server : signed_out && e.server.empty() && e.id == id && e.secret == secret;
    });
    if (entries.size() != before)
        qnet_account_secrets_write(secret_path(), entries);
    else if (!named && !signed_out && !id.empty())
        std::fprintf(stderr, "qnet_account: %s does not know the saved sign-in of %s; it stays for other servers\n",
                     server.c_str(), id.c_str());
}

struct Peer {
    std::string host;
    int port;
    std::string id, secret;
};

// A job works on this copy from start to end, so a host or sign-in changed by the UI thread midway
// does not mix into its requests.
Peer peer() {
    std::lock_guard<std::mutex> g(s_account.lock);
    return {s_account.host, s_account.port, s_account.player_id, s_account.secret};
}

int post(const Peer& p, const char* path, const std::string& body, char* out, size_t size) {
    return qnet_account_http_post(p.host.c_str(), p.port, path, body, out, size);
}

std::string id_member(const Peer& p) { return "\"player_id\":\"" + qnet_account_json_escape(p.id.c_str(), 126) + "\""; }

// A nonce from /auth/challenge: the HTTP status (200 with an empty nonce reads as 0).
int challenge(const Peer& p, char nonce[128]) {
    char body[2048];
    const int status = post(p, "/auth/challenge", "{" + id_member(p) + "}", body, sizeof body);
    // Cleared before the status check, so a caller finds an empty string rather than stray bytes
    // on any failure.
    nonce[0] = '\0';
    if (status != 200) return status;
    qnet_account_json_field(body, "nonce", nonce, 128);
    // A 200 without a nonce becomes 0, which session_attempt treats as a passing failure to retry
    // and not as a refusal of the saved sign-in.
    return nonce[0] ? 200 : 0;
}

// The members shared by the session, handle and revoke requests. The secret itself is not sent,
// only the proof computed from it and the nonce, so each request first needs a nonce from
// challenge.
std::string proof_members(const Peer& p, const char* nonce) {
    char proof[65];
    qnet_account_proof(p.secret.c_str(), nonce, proof);
    return id_member(p) + ",\"nonce\":\"" + qnet_account_json_escape(nonce, 158) + "\",\"proof\":\"" + proof + "\"";
}

void store_identity(const char* body) {
    char handle[64], username[64];
    // Parsing happens outside the lock. A field absent from the reply comes back empty and so
    // clears the old text.
    qnet_account_json_field(body, "handle", handle, sizeof handle);
    qnet_account_json_field(body, "discord_username", username, sizeof username);
    std::lock_guard<std::mutex> g(s_account.lock);
    put(s_account.handle, handle);
    put(s_account.username, username);
}

// Sleeps in slices of at most 250 ms so that a cancel is noticed quickly: 2000 ms is eight slices,
// 600 ms is 250, 250 and 100. False means cancelled.
bool wait_cancellable(int ms) {
    for (int waited = 0; waited < ms; waited += 250) {
        if (s_account.cancel.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(250, ms - waited)));
    }
    return !s_account.cancel.load();
}

// Asks the server for a page and a code, opens the page in the browser, then polls with the code
// until the server reports a result. Each end except a cancel sets state to 2 or 3.
void job_browser_sign_in() {
    const Peer p = peer();
    char body[2048];
    const int status = post(p, "/auth/discord/start", "{}", body, sizeof body);
    if (status == 503) {
        s_account.unavailable = 1;
        set_error("This lobby server does not offer Discord sign-in.");
        s_account.state = 3;
        return;
    }
    char url[1024], code[128];
    // Both values are checked along with the status because the page is useless without the code
    // to poll for. After a failed request body is empty, so both tests are false.
    const bool has_url = qnet_account_json_field(body, "url", url, sizeof url) && url[0];
    const bool has_code = qnet_account_json_field(body, "code", code, sizeof code) && code[0];
    if (status != 200 || !has_url || !has_code) {
        set_error("Could not reach the lobby server to start the sign-in.");
        s_account.state = 3;
        return;
    }
    put_locked(s_account.code, code);
    s_account.unavailable = 0;
    if (!qnet_open_url(url)) {
        set_error("Could not launch a browser. Check your default browser setup, then press Retry.");
        s_account.state = 3;
        return;
    }
    const std::string poll_body = "{\"code\":\"" + qnet_account_json_escape(code, 158) + "\"}";
    // 150 polls with a 2 second wait after each pending answer give the player about five minutes,
    // plus the time of the requests.
    for (int poll = 0; poll < 150; ++poll) {
        // A cancelled job returns without setting state, since qnet_account_login_begin sets it to
        // 1 for the new attempt once busy clears.
        if (s_account.cancel.load()) return;
        const int result = post(p, "/auth/discord/poll", poll_body, body, sizeof body);
        if (result == 200) {
            char session[1024];
            qnet_account_json_field(body, "session", session, sizeof session);
            put_locked(s_account.session, session);
            store_identity(body);
            char secret[96], id[64];
            // The sign-in counts even when the reply lacks one of these, but then nothing is saved
            // for the silent sign-in of a later run.
            const bool has_secret = qnet_account_json_field(body, "netplay_secret", secret, sizeof secret) && secret[0];
            const bool has_id = qnet_account_json_field(body, "player_id", id, sizeof id) && id[0];
            if (has_secret && has_id) store_secret(id, secret);
            s_account.state = 2;
            return;
        }
        // 202 means the player has not finished in the browser yet; any other answer besides 200
        // ends the job.
        if (result == 202) {
            if (!wait_cancellable(2000)) return;
            continue;
        }
        std::fprintf(stderr, "qnet_account: poll ended with HTTP %d %s\n", result, body);
        std::fflush(stderr);
        // The text of a 403 tells an expired code from other refusals. Negative results are the
        // connection failures of qnet_account_http_post.
        if (result == 403 && std::strstr(body, "expired"))
            set_error("That sign-in expired before it finished. Press Retry to start a new one.");
        else if (result < 0)
            set_error("Lost contact with the lobby server during sign-in. Press Retry.");
        else
            set_error("Discord sign-in did not complete. Press Retry.");
        s_account.state = 3;
        return;
    }
    // Reached only when all polls are used up; a cancel that came in at the very end still leaves
    // state alone.
    if (!s_account.cancel.load()) {
        set_error("Discord did not answer in time. Press Retry.");
        s_account.state = 3;
    }
}

// Rejected means the server refused the saved sign-in or there is none, and leads to forgetting
// it. Retry covers whatever may pass, such as a lost connection or a server error, and keeps it.
enum class Attempt { success, rejected, retry };

Attempt session_attempt() {
    const Peer p = peer();
    if (p.id.empty() || p.secret.empty()) return Attempt::rejected;
    char nonce[128];
    // One status serves both requests, so a 401 from the challenge and a 401 from the session
    // request are judged alike at the end.
    int status = challenge(p, nonce);
    if (status == 200) {
        char body[2048];
        status = post(p, "/auth/session", "{" + proof_members(p, nonce) + "}", body, sizeof body);
        if (status == 200) {
            char session[1024];
            qnet_account_json_field(body, "session", session, sizeof session);
            put_locked(s_account.session, session);
            store_identity(body);
            if (session[0]) return Attempt::success;
            // A 200 without a session token is no sign-in, but it is no refusal either, so the
            // saved secret is kept.
            return Attempt::retry;
        }
    }
    return status == 401 || status == 403 || status == 404 ? Attempt::rejected : Attempt::retry;
}

void job_silent_sign_in() {
    Attempt outcome = session_attempt();
    // At most three attempts, with pauses of 250 and 750 ms. A success, a refusal or a cancel ends
    // the series early.
    for (const int delay : {250, 750}) {
        if (outcome != Attempt::retry || s_account.cancel.load()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (s_account.cancel.load()) break;
        outcome = session_attempt();
    }
    if (outcome == Attempt::success) {
        s_account.state = 2;
    } else if (outcome == Attempt::rejected) {
        put_locked(s_account.session, "");
        forget_secret(false);
        s_account.state = 0;
    } else {
        // A cancelled series with no success ends here too. qnet_account_login_begin waits for
        // busy to clear before it sets state 1 and empties the error, so this text gives way to
        // the new attempt.
        put_locked(s_account.session, "");
        set_error("Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
        s_account.state = 3;
    }
}

// Leaves state alone, since the player stays signed in either way; the outcome is told by the
// error text, which qnet_account_set_handle empties before the job and reads after it.
void job_set_handle() {
    const Peer p = peer();
    if (p.id.empty() || p.secret.empty()) {
        set_error("Sign in before changing your name.");
        return;
    }
    char nonce[128];
    if (challenge(p, nonce) != 200) {
        set_error("Could not reach the lobby server.");
        return;
    }
    const std::string requested = get_locked(s_account.requested_handle);
    char body[1024];
    const int status = post(
        p, "/auth/handle",
        "{" + proof_members(p, nonce) + ",\"handle\":\"" + qnet_account_json_escape(requested.c_str(), 158) + "\"}",
        body, sizeof body);
    if (status == 200) {
        // The name kept is the one in the server's reply, not the one that was requested.
        char handle[64];
        qnet_account_json_field(body, "handle", handle, sizeof handle);
        put_locked(s_account.handle, handle);
    } else {
        set_error("That name can't be used. Please pick another one.");
    }
}

void job_sign_out() {
    const Peer p = peer();
    if (!p.id.empty() && !p.secret.empty()) {
        char nonce[128];
        char body[512];
        // Revoking on the server is a best effort: with no connection the local sign-in is still
        // forgotten below.
        if (challenge(p, nonce) == 200)
            post(p, "/auth/secret/revoke", "{" + proof_members(p, nonce) + "}", body, sizeof body);
    }
    forget_secret(true);
    {
        std::lock_guard<std::mutex> g(s_account.lock);
        s_account.session[0] = '\0';
        s_account.handle[0] = '\0';
        s_account.username[0] = '\0';
    }
    s_account.state = 0;
}

void run_job(int job) {
    switch (job) {
        case 1: job_browser_sign_in(); break;
        case 2: job_silent_sign_in(); break;
        case 3: job_set_handle(); break;
        default: job_sign_out(); break;
    }
    // Must stay the last step. Once busy is 0 the UI thread may start another job, so all results
    // have to be stored by then.
    s_account.busy = 0;
}

int start_job(int job) {
    // Set here and not in the worker: otherwise the pump could run again before the thread got
    // going and start a second job.
    s_account.busy = 1;
    s_account.job = job;
    try {
        std::thread(run_job, job).detach();
    } catch (const std::exception&) {
        // No worker exists to clear the flag when the thread could not be created, and a flag left
        // set would block all later jobs.
        s_account.busy = 0;
        return -1;
    }
    return 0;
}

// The text handed to the UI thread: a copy that stays valid until the same getter is called again.
template <size_t N>
const char* ui_copy(std::string& keep, const char (&field)[N]) {
    keep = get_locked(field);
    return keep.c_str();
}

}  // namespace

extern "C" {

// Has to be called before qnet_account_init, which loads the sign-in from this path.
void qnet_account_set_secret_path(const char* path) { put(s_secret_path, path); }

// The first call loads the saved sign-in. Later calls only store the new address and, if the
// server differs, leave a request for qnet_account_pump, because a running job may still be using
// the record.
void qnet_account_init(const char* url) {
    std::string host;
    int port = 8765;
    qnet_account_url_host_port(url, &host, &port);
    const std::string server = qnet_account_server_key(host, port);
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(s_account.lock);
        put(s_account.host, host.c_str());
        s_account.port = port;
        changed = server != s_account.server;
        put(s_account.server, server.c_str());
    }
    if (s_account.loaded) {
        // Another server: its own sign-in, silently, once the running job (if any) is done.
        if (changed) s_account.reselect = 1;
        return;
    }
    s_account.state = 0;
    // Runs before load_secret so that the copied lines are found at once. A file that already
    // exists at the new path is left as it is.
    if (s_secret_path[0] && access(s_secret_path, F_OK) != 0) {
        // An older copy in the working folder moves with the player: copied, not moved.
        const std::vector<QNetAccountSecret> old = qnet_account_secrets_read("netplay_secret");
        if (!old.empty()) qnet_account_secrets_write(s_secret_path, old);
    }
    load_secret();
    s_account.loaded = true;
}

// Meant to be called repeatedly from the UI thread; it starts the silent sign-in when a saved one
// is available and no job runs.
void qnet_account_pump() {
    // The exchange comes last in the condition, so the request is taken only when no job runs and
    // otherwise waits for a later call.
    if (s_account.loaded && !s_account.busy.load() && s_account.reselect.exchange(0)) {
        {
            std::lock_guard<std::mutex> g(s_account.lock);
            s_account.session[0] = s_account.handle[0] = s_account.username[0] = s_account.error[0] = '\0';
        }
        s_account.state = 0;
        s_account.session_tried = 0;
        load_secret();
    }
    if (!s_account.loaded || s_account.busy.load() || s_account.session_tried.load()) return;
    const Peer p = peer();
    if (p.id.empty() || p.secret.empty()) return;
    // Both are set before the job starts; set afterwards, state could overwrite the result of a
    // worker that had already finished.
    s_account.state = 1;
    s_account.session_tried = 1;
    start_job(2);
}

int qnet_account_state() { return s_account.state.load(); }
int qnet_account_available() { return s_account.unavailable.load() ? 0 : 1; }

// Cancels a running job and blocks the caller for up to 40 waits of 50 ms, 2 seconds, until it
// ends.
int qnet_account_login_begin() {
    if (s_account.busy.load()) {
        s_account.cancel = 1;
        for (int i = 0; i < 40 && s_account.busy.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (s_account.busy.load()) {
            set_error("Still finishing the last sign-in attempt. Try again in a moment.");
            return -1;
        }
    }
    // Cleared only after the old job has ended; clearing it earlier could let that job miss the
    // request and run on.
    s_account.cancel = 0;
    s_account.state = 1;
    set_error("");
    return start_job(1);
}

const char* qnet_account_handle() {
    // Each getter has its own buffer, so the handle pointer stays good while the username is
    // fetched.
    static std::string keep;
    return ui_copy(keep, s_account.handle);
}

const char* qnet_account_username() {
    static std::string keep;
    return ui_copy(keep, s_account.username);
}

const char* qnet_account_error() {
    static std::string keep;
    return ui_copy(keep, s_account.error);
}

int qnet_account_sign_out() {
    if (s_account.busy.load()) return -1;
    return start_job(4);
}

int qnet_account_set_handle(const char* handle) {
    if (s_account.busy.load() || !handle || !*handle) return -1;
    put_locked(s_account.requested_handle, handle);
    // Must come before the job starts: the return value below is read from this text, and an old
    // message would look like a new failure.
    set_error("");
    if (start_job(3) != 0) return -1;
    // Blocks the caller for at most 400 waits of 10 ms, 4 seconds.
    for (int i = 0; i < 400 && s_account.busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return get_locked(s_account.error).empty() ? 0 : -1;
}

}  // extern "C"

const char* qnet_account_session() {
    static std::string keep;
    return ui_copy(keep, s_account.session);
}
