// Transport, hand-over to the emulation thread, reply buffer, policy, phase sampler, ping and quit.
#include "mods/mod_counters.h"
#include "debug/debug_server.h"

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "codegen/overlay_loader.h"
#include "debug/crash_report.h"
#include "debug/crash_trace.h"
#include "debug/segment_miss.h"
#include "debug/debug_internal.h"
#include "debug/host_services.h"
#include "debug/trace_rings.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/socket.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "psx/lockstep.h"
#include "psx/pgxp.h"
#include "debug/guest_cycle_profile.h"
#include "render/frame_timing.h"

uint64_t s_frame_count = 0;

namespace {

constexpr size_t kReqMax = 8192;
constexpr size_t kRespStart = 65536;
constexpr size_t kRespLimit = 67108865;
constexpr int kReadDeadlineMs = 3000;
// A connection that has sent nothing for this long is closed, so that clients which connect and
// stay silent (and reconnect when closed) turn over their slots quickly.
constexpr int kIdleDeadlineMs = 500;
// Connections served at once, each on its own thread with its own read deadline. At the cap a
// new connection takes the slot of the connection that has waited longest without finishing its
// request, so a crowd of silent clients cannot keep a real request waiting.
constexpr int kMaxConnections = 64;

int s_port = 4370;
int s_listen = -1;
int s_client = -1;
int s_listen_err = 0;
std::atomic<int> s_io_running{0};
std::thread* s_io_thread = nullptr;  // never destroyed: exit() may come while it runs
std::mutex s_io_mutex;
std::condition_variable s_io_req_cv;
std::condition_variable s_io_resp_cv;
std::atomic<bool> s_sync_ready{false};
char s_io_req[kReqMax];
int s_io_state = 0;
uint64_t s_io_seq = 0;  // requests posted; a reply is only marked ready for the request it served
char* s_resp_buf = nullptr;
size_t s_resp_len = 0;
size_t s_resp_cap = 0;
int s_in_command = 0;
std::atomic<uint64_t> s_tcp_send_stall_ms{0};
std::atomic<int> s_io_wait_limit{30};
// The request slot holds one request: connections with a request take turns at it.
std::mutex s_turn_mutex;
std::mutex s_conn_mutex;
std::condition_variable s_conn_cv;
int s_conn_count = 0;
// Connections still waiting for their request line, by socket, with the time they were accepted.
std::vector<std::pair<int, uint64_t>> s_conn_waiting;

void forget_waiting(int fd) {
    std::lock_guard<std::mutex> lock(s_conn_mutex);
    for (size_t i = 0; i < s_conn_waiting.size(); ++i)
        if (s_conn_waiting[i].first == fd) {
            s_conn_waiting.erase(s_conn_waiting.begin() + static_cast<long>(i));
            return;
        }
}

// Ends the read of the longest-waiting connection; its thread then closes it. Called with
// s_conn_mutex held, so the socket cannot be closed and reused meanwhile.
bool evict_longest_waiting() {
    if (s_conn_waiting.empty()) return false;
    size_t oldest = 0;
    for (size_t i = 1; i < s_conn_waiting.size(); ++i)
        if (s_conn_waiting[i].second < s_conn_waiting[oldest].second) oldest = i;
    ::shutdown(s_conn_waiting[oldest].first, SHUT_RDWR);
    s_conn_waiting.erase(s_conn_waiting.begin() + static_cast<long>(oldest));
    return true;
}
CPUState* s_cpu = nullptr;
int s_mod_request = 0;
const char* s_current_cmd = "";

// ---- phase sampler ----
uint64_t s_phase_sec[kPhaseSlots];
uint32_t s_phase_total[kPhaseSlots], s_phase_interp[kPhaseSlots], s_phase_native[kPhaseSlots],
    s_phase_static[kPhaseSlots], s_phase_gpu[kPhaseSlots], s_phase_exc[kPhaseSlots];
uint64_t s_phase_samples_all = 0, s_phase_interp_all = 0;
uint32_t s_phot_addr[kPhaseHotSlots];
uint64_t s_phot_cnt[kPhaseHotSlots];
uint64_t s_phot_native_total = 0, s_phot_drops = 0;
uint32_t s_phots_addr[kPhaseHotSlots];
uint64_t s_phots_cnt[kPhaseHotSlots];
uint64_t s_phot_static_total = 0, s_phots_drops = 0;
std::atomic<bool> s_sampler_started{false};

void hot_count(uint32_t* addrs, uint64_t* counts, uint64_t* drops, uint32_t address) {
    if (address == 0) return;
    const uint32_t h = (address >> 2) * 0x9E3779B1u;
    const uint32_t start = h & 0xFFF;
    for (uint32_t i = 0; i < 16; i++) {
        const uint32_t s = (start + i) & 0xFFF;
        if (addrs[s] == address) {
            counts[s]++;
            return;
        }
        if (addrs[s] == 0) {
            addrs[s] = address;
            counts[s] = 1;
            return;
        }
    }
    (*drops)++;
}

void phase_sampler_main() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const uint64_t sec = platform::mono_ms() / 1000;
        const int slot = static_cast<int>(sec % kPhaseSlots);
        if (s_phase_sec[slot] != sec) {
            s_phase_sec[slot] = sec;
            s_phase_total[slot] = s_phase_interp[slot] = s_phase_native[slot] = 0;
            s_phase_static[slot] = s_phase_gpu[slot] = s_phase_exc[slot] = 0;
        }
        s_phase_total[slot]++;
        s_phase_samples_all++;
        switch (psx_exec_phase()) {
            case 1:
                s_phase_interp[slot]++;
                s_phase_interp_all++;
                break;
            case 2:
                s_phase_native[slot]++;
                s_phot_native_total++;
                hot_count(s_phot_addr, s_phot_cnt, &s_phot_drops, overlay_loader_native_inprogress());
                break;
            case 3:
                s_phase_static[slot]++;
                s_phot_static_total++;
                hot_count(s_phots_addr, s_phots_cnt, &s_phots_drops, g_psx_last_fn_entry);
                break;
            case 4: s_phase_gpu[slot]++; break;
            default: break;
        }
        if (psx_get_in_exception()) s_phase_exc[slot]++;
    }
}

// ---- I/O thread ----
void send_all_blocking(int fd, const char* data, size_t len) {
    const uint64_t start = platform::mono_ms();
    platform::tcp_set_blocking(fd, 1);
    size_t sent = 0;
    while (sent < len) {
        starvation_watchdog_heartbeat();
        const uint64_t spent = platform::mono_ms() - start;
        if (spent >= 15000) break;
        const size_t piece = len - sent < 1048576 ? len - sent : 1048576;
        const size_t n = platform::tcp_send_all(fd, data + sent, piece, piece, 2000, static_cast<int>(15000 - spent));
        sent += n;
        if (n < piece) break;
    }
    platform::tcp_set_blocking(fd, 0);
    s_tcp_send_stall_ms += platform::mono_ms() - start;
}

enum class RequestRead { line, closed, too_long };

// Reads one request line of at most kReqMax bytes with its line end into buf (kReqMax + 1 bytes).
// A longer line is refused whole: running its first part would run a request nobody sent.
RequestRead read_request(int fd, char* buf, size_t* out_len) {
    size_t len = 0;
    const uint64_t start = platform::mono_ms();
    while (s_io_running.load()) {
        // A client that never finishes its line must not hold the only I/O thread for ever.
        const uint64_t waited = platform::mono_ms() - start;
        if (waited >= static_cast<uint64_t>(kReadDeadlineMs) || (len == 0 && waited >= uint64_t(kIdleDeadlineMs)))
            return RequestRead::closed;
        const int r = platform::tcp_wait_readable(fd, 200);
        if (r < 0) return RequestRead::closed;
        if (r == 0) continue;
        int err = 0;
        const long n = platform::tcp_recv(fd, buf + len, kReqMax - len, &err);
        if (n <= 0) return RequestRead::closed;
        const char* lf = static_cast<const char*>(std::memchr(buf + len, '\n', static_cast<size_t>(n)));
        len += static_cast<size_t>(n);
        if (lf) {
            len = static_cast<size_t>(lf - buf);
            if (len > 0 && buf[len - 1] == '\r') len--;
            break;
        }
        if (len >= kReqMax) return RequestRead::too_long;
    }
    if (!s_io_running.load()) return RequestRead::closed;
    buf[len] = '\0';
    *out_len = len;
    return RequestRead::line;
}

void serve_connection(int fd) {
    std::vector<char> buffer(kReqMax + 1);
    char* line = buffer.data();
    size_t len = 0;
    const RequestRead got =
        platform::tcp_set_blocking(fd, 1) == 0 ? read_request(fd, line, &len) : RequestRead::closed;
    forget_waiting(fd);
    if (got == RequestRead::too_long) {
        static const char kTooLong[] =
            "{\"ok\":false,\"error\":\"request line over 8192 bytes with its line end; nothing was run\"}\n";
        send_all_blocking(fd, kTooLong, sizeof kTooLong - 1);
        return;
    }
    if (got != RequestRead::line) return;
    if (std::strstr(line, "\"ping\"")) {
        static const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
        send_all_blocking(fd, kPong, sizeof kPong - 1);
        return;
    }
    std::lock_guard<std::mutex> turn(s_turn_mutex);
    if (!s_io_running.load()) return;
    std::unique_lock<std::mutex> lock(s_io_mutex);
    std::memcpy(s_io_req, line, len + 1);
    s_io_state = 1;
    s_io_seq++;
    s_io_req_cv.notify_all();
    int timeouts = 0;
    while (s_io_state != 2 && s_io_running.load()) {
        if (s_io_resp_cv.wait_for(lock, std::chrono::milliseconds(1000)) == std::cv_status::timeout &&
            ++timeouts >= s_io_wait_limit)
            break;
    }
    if (s_io_state == 2) {
        if (s_resp_len) send_all_blocking(fd, s_resp_buf, s_resp_len);
        s_io_state = 0;
        s_io_resp_cv.notify_all();
    } else {
        static const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
        send_all_blocking(fd, kBusy, sizeof kBusy - 1);
    }
}

void connection_main(int fd) {
    serve_connection(fd);
    forget_waiting(fd);
    platform::tcp_close_graceful(fd, 200);
    std::lock_guard<std::mutex> lock(s_conn_mutex);
    s_conn_count--;
    s_conn_cv.notify_all();
}

// Accepts connections and gives each its own thread, so that a client that connects and says
// nothing delays nobody else.
void io_thread_main() {
    while (s_io_running.load()) {
        int err = 0;
        const int fd = platform::tcp_accept(s_listen, 200, &err);
        if (fd < 0) {
            if (err != 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        {
            std::unique_lock<std::mutex> lock(s_conn_mutex);
            while (s_conn_count >= kMaxConnections && s_io_running.load()) {
                if (!evict_longest_waiting()) s_conn_cv.wait_for(lock, std::chrono::milliseconds(200));
                else s_conn_cv.wait_for(lock, std::chrono::milliseconds(200),
                                        [] { return s_conn_count < kMaxConnections; });
            }
            if (!s_io_running.load()) {
                lock.unlock();
                platform::tcp_close(fd);
                return;
            }
            s_conn_count++;
            s_conn_waiting.emplace_back(fd, platform::mono_ms());
        }
        try {
            std::thread worker(connection_main, fd);
            pthread_setname_np(worker.native_handle(), "psx-dbg-conn");
            worker.detach();
        } catch (const std::system_error&) {
            forget_waiting(fd);
            platform::tcp_close(fd);
            std::lock_guard<std::mutex> lock(s_conn_mutex);
            s_conn_count--;
        }
    }
}

// ---- settings ----
struct EnvCache {
    bool read = false;
    const char* debug_server = nullptr;
};
EnvCache& env() {
    static EnvCache e;
    if (!e.read) {
        e.read = true;
        e.debug_server = std::getenv("PSX_DEBUG_SERVER");
    }
    return e;
}

}  // namespace

PhaseBucket phase_sampler_bucket(int slot) {
    const int i = slot & (kPhaseSlots - 1);
    return {s_phase_sec[i], s_phase_total[i], s_phase_interp[i], s_phase_native[i], s_phase_static[i], s_phase_gpu[i],
            s_phase_exc[i]};
}

uint64_t phase_sampler_samples_all() { return s_phase_samples_all; }
uint64_t phase_sampler_interp_all() { return s_phase_interp_all; }

PhaseHotTable phase_sampler_hot(bool static_set) {
    return static_set ? PhaseHotTable{s_phots_addr, s_phots_cnt, s_phot_static_total, s_phots_drops}
                      : PhaseHotTable{s_phot_addr, s_phot_cnt, s_phot_native_total, s_phot_drops};
}

// ---- life cycle ----
void debug_server_init(int port) {
    if (s_listen != -1) return;
    if (port > 0) s_port = port;
    int err = 0, stage = 0;
    const int fd = platform::tcp_listen_loopback(s_port, 16, &err, &stage);
    if (fd < 0) {
        s_listen_err = err;
        if (stage == 1) {
            platform::log_notice("debug server socket() FAILED");
            debug_server_shutdown();
        } else if (stage == 2) {
            platform::log_notice("debug server exclusive socket option FAILED (%d)", err);
        } else if (stage == 3 || stage == 4) {
            platform::log_notice("debug server bind(%d) FAILED", s_port);
            debug_server_shutdown();
        }
        return;
    }
    s_listen = fd;
    s_listen_err = 0;
    platform::log_notice("debug server LISTENING on 127.0.0.1:%d", s_port);
    if (!s_sampler_started.exchange(true)) std::thread(phase_sampler_main).detach();

    if (!s_resp_buf) {
        s_resp_buf = static_cast<char*>(std::malloc(kRespStart));
        s_resp_cap = s_resp_buf ? kRespStart : 0;
    }
    if (!s_resp_buf) {
        s_io_running = 0;
        debug_server_shutdown();
        return;
    }
    s_resp_len = 0;
    s_resp_buf[0] = '\0';
    s_sync_ready = true;
    s_io_running = 1;
    s_io_thread = new std::thread(io_thread_main);
    pthread_setname_np(s_io_thread->native_handle(), "psx-dbg-io");

    pgxp_set_trace_sources(&g_debug_last_store_pc, &s_frame_count);
    psx_mod_counters_set_vblank_source(&s_frame_count);
    debug_exec_startup();
    debug_memory_startup();
    debug_gpu_diag_startup();
    debug_trace_startup();
}

int debug_server_shutdown() {
    s_io_running = 0;
    // The accept and the reads still waiting for a request line end now rather than at the end of
    // their next wait: on a busy machine each such wait is a wake-up the exit queues behind.
    if (s_listen >= 0) ::shutdown(s_listen, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> lock(s_conn_mutex);
        for (const auto& waiting : s_conn_waiting) ::shutdown(waiting.first, SHUT_RDWR);
        s_conn_waiting.clear();
    }
    if (s_io_thread) {
        {
            std::lock_guard<std::mutex> lock(s_io_mutex);
            s_io_resp_cv.notify_all();
        }
        if (s_io_thread->get_id() != std::this_thread::get_id())
            s_io_thread->join();
        else
            s_io_thread->detach();
        delete s_io_thread;
        s_io_thread = nullptr;
    }
    // Connection threads notice the stop within one read wait; the reply buffer outlives them.
    bool connections_ended;
    {
        std::unique_lock<std::mutex> lock(s_conn_mutex);
        connections_ended = s_conn_cv.wait_for(lock, std::chrono::seconds(5), [] { return s_conn_count == 0; });
    }
    platform::tcp_close(s_listen);
    platform::tcp_close(s_client);
    s_listen = -1;
    s_client = -1;
    s_sync_ready = false;
    std::lock_guard<std::mutex> lock(s_io_mutex);
    if (connections_ended) std::free(s_resp_buf);  // else a stuck sender still reads it: let it go
    s_resp_buf = nullptr;
    s_resp_len = s_resp_cap = 0;
    s_io_state = 0;
    return 0;
}

namespace {

// Hands the reply written so far to the I/O thread and waits until it went out.
void send_reply_now() {
    std::unique_lock<std::mutex> lock(s_io_mutex);
    if (s_io_state != 1) return;
    s_io_state = 2;
    s_io_resp_cv.notify_all();
    s_io_resp_cv.wait_for(lock, std::chrono::seconds(20), [] { return s_io_state != 2; });
}

// The command a request names: its "cmd", or the bare word.
void request_name(const char* line, char* name, size_t size) {
    if (json_get_str(line, "cmd", name, size)) return;
    std::strncpy(name, line, size - 1);
    name[size - 1] = '\0';
    size_t n = std::strlen(name);
    while (n > 0 && (name[n - 1] == '\r' || name[n - 1] == ' ')) name[--n] = '\0';
}

// The requests that read what the GPU drew. A poll inside a frame can come while the frame's
// display list is still being walked (a paced walk leaves the guest waiting in it), so a picture
// taken there misses what the list draws next; these wait for the poll between frames.
bool reads_drawn_picture(const char* line) {
    static const char* const kNames[] = {"screenshot", "screenshot_file",       "screenshot_hires", "dump_buffer",
                                         "wide_full",  "screenshot_wide_hires", "wide_shot"};
    char name[64];
    request_name(line, name, sizeof name);
    for (const char* n : kNames)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// Answers the request the I/O thread posted, if any, with answer(line); inside a frame a picture
// request stays posted for the next poll.
void serve_pending(void (*answer)(const char* line), bool in_frame = false) {
    if (!s_sync_ready.load() || s_in_command) return;
    static char line[kReqMax];
    uint64_t seq;
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        if (s_io_state != 1) return;
        std::strncpy(line, s_io_req, kReqMax - 1);
        line[kReqMax - 1] = '\0';
        seq = s_io_seq;
    }
    if (in_frame && reads_drawn_picture(line)) return;
    answer(line);
    std::lock_guard<std::mutex> lock(s_io_mutex);
    // A newer request posted meanwhile keeps its slot; it is served at the next poll.
    if (s_io_state == 1 && s_io_seq == seq) {
        s_io_state = 2;
        s_io_resp_cv.notify_all();
    }
}

bool s_quit_without_game = false;

void answer_without_game(const char* line) {
    char name[64] = "";
    json_get_str(line, "cmd", name, sizeof name);
    const int id = json_get_int(line, "id", 0);
    s_resp_len = 0;
    s_in_command = 1;
    s_quit_without_game = std::strcmp(name, "quit") == 0;
    if (s_quit_without_game) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
        // The answer to quit goes out before the launcher closes and the server with it.
        send_reply_now();
    } else {
        debug_reply_error(id, "no game is running: the launcher is open");
    }
    s_in_command = 0;
}

}  // namespace

void debug_server_poll() {
    starvation_watchdog_heartbeat();
    serve_pending(debug_server_dispatch);
}

void debug_server_poll_in_frame() {
    starvation_watchdog_heartbeat();
    serve_pending(debug_server_dispatch, true);
}

bool debug_server_poll_without_game() {
    s_quit_without_game = false;
    serve_pending(answer_without_game);
    return s_quit_without_game;
}

void debug_server_dispatch(const char* line) {
    s_resp_len = 0;
    if (s_resp_buf) s_resp_buf[0] = '\0';
    s_in_command = 1;
    if (line[0] != '\0') {
        char name[64];
        request_name(line, name, sizeof name);
        const int id = json_get_int(line, "id", 0);
        char big_id[64];
        if (json_id_out_of_range(line, big_id, sizeof big_id)) {
            debug_server_send_fmt("{\"id\":%s,\"ok\":false,\"error\":\"request id out of range (%d..%d)\"}", big_id,
                                  INT_MIN, INT_MAX);
            s_in_command = 0;
            return;
        }
        const DebugServerCommand* found = nullptr;
        for (const DebugServerCommand* c = s_commands; c->name; c++) {
            if (std::strcmp(c->name, name) == 0) {
                found = c;
                break;
            }
        }
        std::string refusal;
        if (found && !debug_request_paths_allowed(line, refusal)) {
            debug_reply_error(id, refusal.c_str());
        } else if (found) {
            s_current_cmd = found->name;
            ls_suppress_begin();
            found->handler(id, line);
            ls_suppress_end();
        } else {
            debug_reply_error(id, "unknown command");
        }
    }
    s_in_command = 0;
}

const char* debug_server_reply_text(size_t* len) {
    if (len) *len = s_resp_len;
    return s_resp_buf ? s_resp_buf : "";
}

void debug_server_set_io_wait_limit(int waits) { s_io_wait_limit = waits > 0 ? waits : 30; }

void debug_server_get_status(int* listening, int* port, int* last_error) {
    if (listening) *listening = s_listen != -1;
    if (port) *port = s_port;
    if (last_error) *last_error = s_listen_err;
}

int debug_server_is_connected() { return s_client != -1; }
uint64_t debug_server_get_tcp_stall_ms() { return s_tcp_send_stall_ms.load(); }
uint64_t debug_server_get_tcp_drops() { return 0; }

int debug_server_set_cpu(CPUState* cpu) {
    s_cpu = cpu;
    debug_cpu_ptr = cpu;
    return guest_cycle_profile_install();
}

uint32_t debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
uint32_t debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0; }
void debug_server_wait_if_paused() {}

// Zeroes the trace families' counters and allocates their rings.
void debug_trace_startup() {
    debug_frame_history_startup();
    debug_write_trace_startup();
    debug_register_trace_startup();
    debug_pc_probe_startup();
    debug_thread_trace_startup();
    debug_irq_trace_startup();
    debug_function_trace_startup();
}

// ---- policy ----
int debug_server_request(int on) {
    s_mod_request = on != 0;
    return s_mod_request;
}

int debug_server_requested() {
    const char* v = env().debug_server;
    if (v && std::strcmp(v, "0") == 0) return 0;
    if (v && std::strcmp(v, "1") == 0) return 1;
    return s_mod_request;
}

void debug_server_apply_request(int port) {
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    const int want = debug_server_requested();
    if (want && !listening)
        debug_server_init(port);
    else if (!want && listening)
        debug_server_shutdown();
}

// ---- reply writers ----
void debug_server_send_line(const char* line) {
    if (!s_in_command || !line) return;
    const size_t n = std::strlen(line);
    const size_t need = s_resp_len + n + 2;
    if (need > s_resp_cap) {
        size_t cap = s_resp_cap ? s_resp_cap : kRespStart;
        while (cap < need) cap *= 2;
        if (cap > kRespLimit) return;
        char* grown = static_cast<char*>(std::realloc(s_resp_buf, cap));
        if (!grown) return;
        s_resp_buf = grown;
        s_resp_cap = cap;
    }
    std::memcpy(s_resp_buf + s_resp_len, line, n);
    s_resp_len += n;
    s_resp_buf[s_resp_len++] = '\n';
    s_resp_buf[s_resp_len] = '\0';
}

void debug_server_send_fmt(const char* fmt, ...) {
    static char buf[65536];
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof buf) {
        va_end(again);
        debug_server_send_line(buf);
        return;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, again);
    va_end(again);
    debug_server_send_line(big.data());
}

void debug_reply_error(int id, const char* message) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, message);
}

std::string debug_format(const char* format, ...) {
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

// ---- commands of the core ----
void debug_reply_not_built(int id, const char* what) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s is not available in this build\"}", id, what);
}

void cmd_not_built(int id, const char*) { debug_reply_not_built(id, s_current_cmd); }

void cmd_ping(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
        "\"segment_miss_total\":%llu}",
        id, static_cast<unsigned long long>(s_frame_count), static_cast<unsigned long long>(psx_unknown_dispatch_seq()),
        psx_unknown_dispatch_unique_count(), static_cast<unsigned long long>(psx_segment_miss_total()));
}

void cmd_quit(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    psx_crash_trace_set_exit_origin("tcp_quit");
    send_reply_now();
    g_debug_host_services.before_quit();
    debug_server_shutdown();
    std::exit(0);
}
