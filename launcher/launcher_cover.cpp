/*
 * Looks up a disc's cover picture by serial, downloads it with a curl child process, checks that
 * it is a PNG or JPEG of sensible size and moves it into place. launcher_cover_fetch_sync does the
 * whole run; launcher_cover_job_start wraps it in one detached thread, and the poll functions read
 * the outcome from s_job under its lock. launcher_cover_set_base must have accepted a base first,
 * or no URL can be built. Fetch functions answer 0 to 3, while the sync run, the poll and
 * launcher_cover_state_text share a separate set of codes.
 */
#include "launcher/launcher_cover.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/input_file.h"

extern char** environ;

namespace {

// With ".part" added, the longest destination gives 1029 characters, within the 1040 limit of
// launcher_cover_fetch_curl.
constexpr size_t kMaxDest = 1024;

// The single background job. The upper fields are its input, fixed while state is 1; result and
// result_serial count once state is 2. Access goes through lock.
struct CoverJob {
    std::mutex lock;
    char serials[4][16] = {};
    int count = 0;
    std::string dest;
    LauncherCoverFetchFn fetch = nullptr;
    void* context = nullptr;
    char result_serial[16] = {};
    int result = 0;
    int state = 0;  // 0 idle, 1 running, 2 done
    // A one-time signal kept apart from state, so taking it does not disturb what the poll
    // reports.
    int finished = 0;
};

CoverJob s_job;
// Guards s_base, which the worker thread reads while building URLs.
std::mutex s_base_lock;
std::string s_base;
// Longer than the 20 seconds curl is given, so by default curl gives up by itself before it is
// killed.
int s_time_limit_ms = 30000;

bool url_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_';
}

// "https://" and 1..max characters the fetch accepts.
bool url_ok(const char* url, size_t max) {
    if (!url || std::strncmp(url, "https://", 8) != 0) return false;
    const size_t n = std::strlen(url + 8);
    if (n < 1 || n > max) return false;
    for (size_t i = 8; url[i]; ++i)
        if (!url_char(url[i])) return false;
    return true;
}

// Returns the first executable regular file named curl on PATH, or an empty string. An empty entry
// means the current folder, as in a shell.
std::string curl_on_path() {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string dirs = path;
    size_t at = 0;
    // The "<=" lets an empty last entry be seen: for "/bin:" the second round starts at 5, the
    // string's length, where substr still gives "".
    while (at <= dirs.size()) {
        const size_t end = dirs.find(':', at);
        std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/curl";
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

// Polls every 10 ms because waitpid has no timeout. False means the time ran out or waitpid
// failed; status is meaningful only on true.
bool wait_for(pid_t pid, int ms, int* status) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        if (r < 0) return false;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The tool's run: true when it exited with 0 within the time limit.
bool run_curl(const std::string& tool, const char* out_path, const char* url, const std::string& status_path) {
    // The arguments go straight to curl with no shell, so nothing needs quoting. The two proto
    // options hold both the first request and redirects to https, and "-w" prints the HTTP status
    // to standard output.
    std::vector<std::string> args = {tool,      "-s",     "-S", "-L", "--max-time", "20", "--proto",
                                     "=https",  "--proto-redir", "=https", "-o", out_path, "-w", "%{http_code}",
                                     url};
    // The pointers lead into args, which must stay unchanged until the spawn; the closing null
    // ends the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard output becomes the status file, truncated so that a code left by an earlier run
    // cannot be read as this one's.
    posix_spawn_file_actions_addopen(&actions, 1, status_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (!wait_for(pid, s_time_limit_ms, &status)) {
        kill(pid, SIGKILL);
        // Collects the killed child so that it does not stay a zombie. The run has failed either
        // way.
        if (!wait_for(pid, 5000, &status)) return false;
        return false;
    }
    // Without its fail option curl exits with 0 on a 404 too, so the caller judges the HTTP status
    // separately.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void remove_file(const std::string& path) { std::remove(path.c_str()); }

// PNG and JPEG store numbers high byte first: 02 80 is 640. Callers check the bounds.
uint32_t be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
uint32_t be32(const uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }

// Width and height of a JPEG from its first baseline or progressive frame header.
bool jpeg_size(const std::vector<uint8_t>& b, int* w, int* h) {
    // Skips the two start bytes the caller has already matched. The marker limit below bounds the
    // walk on odd data.
    size_t at = 2;
    for (int markers = 0; markers < 4096; ++markers) {
        if (at >= b.size() || b[at] != 0xFF) return false;
        while (at < b.size() && b[at] == 0xFF) ++at;
        if (at >= b.size()) return false;
        const uint8_t m = b[at++];
        // Image data, an end marker or a second start before any frame header means there is no
        // size to find.
        if (m == 0x00 || m == 0xD8 || m == 0xD9 || m == 0xDA) return false;
        // These markers stand alone, with no length field to skip.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        if (at + 2 > b.size()) return false;
        // The length counts its own two bytes, hence the minimum of 2, and adding it to the
        // position lands on the next marker.
        const size_t len = be16(&b[at]);
        if (len < 2 || at + len > b.size()) return false;
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            // The segment holds length, precision, height, width and component count, 8 bytes,
            // then 3 per component: a colour picture with three has length 17. Height comes before
            // width.
            if (len < 8) return false;
            const uint32_t comps = b[at + 7];
            if (comps < 1 || comps > 4 || len != 8 + 3 * comps) return false;
            *h = static_cast<int>(be16(&b[at + 3]));
            *w = static_cast<int>(be16(&b[at + 5]));
            return true;
        }
        // The other frame types are refused. C4, C8 and CC lie in the same range but are not frame
        // headers, so they are skipped like any other segment.
        if (m >= 0xC3 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return false;
        at += len;
    }
    return false;
}

// The plain rename swaps the file in one step, since the work file sits beside the destination.
// The old file is removed first only when that fails.
int rename_over(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return 1;
    remove_file(to);
    return std::rename(from.c_str(), to.c_str()) == 0 ? 1 : 0;
}

}  // namespace

// Brings the spellings of a serial to one form, four capitals, a dash and five digits:
// "slus_012.34" becomes "SLUS-01234". A dot is taken only after the third digit and before another
// digit. Short input stops at its terminator, trailing characters are refused, and out is written
// on success alone.
int launcher_cover_serial(const char* serial, char out[16]) {
    if (!serial || !out) return 0;
    std::string letters, digits;
    size_t i = 0;
    for (; i < 4; ++i) {
        const char c = serial[i];
        if (c >= 'a' && c <= 'z') letters += static_cast<char>(c - 32);
        else if (c >= 'A' && c <= 'Z') letters += c;
        else return 0;
    }
    if (serial[i] == '-' || serial[i] == '_') ++i;
    while (digits.size() < 5) {
        const char c = serial[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            ++i;
        } else if (c == '.' && digits.size() == 3) {
            ++i;
            if (serial[i] < '0' || serial[i] > '9') return 0;
        } else {
            return 0;
        }
    }
    if (serial[i] != '\0') return 0;
    std::snprintf(out, 16, "%s-%s", letters.c_str(), digits.c_str());
    return 1;
}

int launcher_cover_set_base(const char* base) {
    std::lock_guard<std::mutex> hold(s_base_lock);
    // Room for the serial and ".jpg" within the fetch's 159 characters.
    if (!url_ok(base, 151 - 14)) {
        // A refused base also forgets the earlier one, so launcher_cover_url fails until a good
        // one is set.
        s_base.clear();
        return 0;
    }
    s_base = base;
    return 1;
}

int launcher_cover_url(const char* serial, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    char normal[16];
    if (!launcher_cover_serial(serial, normal)) return 0;
    std::string base;
    {
        std::lock_guard<std::mutex> hold(s_base_lock);
        base = s_base;
    }
    if (base.empty()) return 0;
    // Joined with no separator, so the base must bring its own trailing slash. A URL that does not
    // fit is refused, not cut.
    const std::string url = base + normal + ".jpg";
    if (url.size() + 1 > size) return 0;
    std::memcpy(out, url.c_str(), url.size() + 1);
    return 1;
}

int launcher_cover_tool_available() { return curl_on_path().empty() ? 0 : 1; }

// Zero or a negative value brings back the default.
void launcher_cover_set_time_limit_ms(int ms) { s_time_limit_ms = ms > 0 ? ms : 30000; }

int launcher_cover_check_file(const char* path, int* w, int* h, std::string* error) {
    if (w) *w = 0;
    if (h) *h = 0;
    if (!path) return 0;
    // The game folder is the player's: a FIFO or a device named like the cover must not hold the
    // launcher, and a huge file is no cover.
    std::string bytes, why;
    if (!platform::read_input_file(path, 8388608, bytes, why)) {
        // A missing cover is ordinary and leaves error untouched; a file that exists but cannot be
        // read gives its reason.
        if (error && platform::input_file_refusal(path) != "does not exist") *error = why;
        return 0;
    }
    const size_t n = bytes.size();
    // This minimum also keeps the fixed header offsets read below, up to byte 23, inside the
    // buffer.
    if (n < 1024) return 0;
    const std::vector<uint8_t> b(bytes.begin(), bytes.end());
    int pw = 0, ph = 0;
    bool found = false;
    if (std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        // A PNG must open with its 13-byte IHDR chunk; width and height follow the chunk name at
        // bytes 16 and 20.
        if (be32(&b[8]) != 13 || std::memcmp(&b[12], "IHDR", 4) != 0) return 0;
        const uint32_t iw = be32(&b[16]), ih = be32(&b[20]);
        // Compared while unsigned, before the cast could turn a huge value negative.
        if (iw > 4096 || ih > 4096) return 0;
        pw = static_cast<int>(iw);
        ph = static_cast<int>(ih);
        found = true;
    } else if (b[0] == 0xFF && b[1] == 0xD8) {
        found = jpeg_size(b, &pw, &ph);
    }
    if (!found || pw < 64 || pw > 4096 || ph < 64 || ph > 4096) return 0;
    if (w) *w = pw;
    if (h) *h = ph;
    return 1;
}

// Answers 0 when the file was fetched, 1 for a 404, 2 for other failures and 3 when there is no
// curl. The output file is left in place only with 0.
int launcher_cover_fetch_curl(void*, const char* url, const char* out_path) {
    const std::string tool = curl_on_path();
    if (tool.empty()) return 3;
    if (!url_ok(url, 151) || !out_path || !*out_path || std::strlen(out_path) >= 1040) return 2;
    const std::string out = out_path, status_path = out + ".code";
    // A leftover from an earlier run must not pass for the new download.
    remove_file(out);
    const bool ran = run_curl(tool, out_path, url, status_path);
    char code[9] = {};
    size_t n = 0;
    if (FILE* f = platform::open_input_file(status_path)) {
        n = std::fread(code, 1, 8, f);
        std::fclose(f);
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Wants exactly three digits at the start: "200" passes, while "20" or "2001" counts as a
    // failed fetch.
    if (n < 3 || (n >= 4 && digit(code[3])) || !digit(code[0]) || !digit(code[1]) || !digit(code[2])) {
        remove_file(out);
        remove_file(status_path);
        return 2;
    }
    remove_file(status_path);
    const int status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    // Both are needed: a transfer that broke off can report 200 yet end with an error.
    if (status == 200 && ran) return 0;
    remove_file(out);
    return status == 404 && ran ? 1 : 2;
}

// Tries the serials in order and stops at the first picture that is saved. The destination is not
// touched until a download has passed launcher_cover_check_file.
int launcher_cover_fetch_sync(const char** serials, int count, const char* dest, LauncherCoverFetchFn fetch,
                              void* context, char out_serial[16]) {
    if (out_serial) out_serial[0] = '\0';
    if (!dest || !*dest || std::strlen(dest) > kMaxDest) return 8;
    if (!fetch) fetch = launcher_cover_fetch_curl;
    const std::string work = std::string(dest) + ".part";
    std::vector<std::string> usable;
    for (int i = 0; serials && i < count; ++i) {
        char normal[16];
        if (!launcher_cover_serial(serials[i], normal)) continue;
        bool seen = false;
        // Compared after normalising, so "SLUS_012.34" and "slus-01234" cost one fetch.
        for (const std::string& u : usable) seen = seen || u == normal;
        if (!seen) usable.push_back(normal);
    }
    if (usable.empty()) return 6;
    bool failed = false, not_picture = false;
    for (const std::string& serial : usable) {
        remove_file(work);
        char url[256];
        // A URL that cannot be built counts as a failed fetch.
        const int r = launcher_cover_url(serial.c_str(), url, sizeof url) ? fetch(context, url, work.c_str()) : 2;
        if (r == 3) {
            remove_file(work);
            // Without curl the remaining serials are pointless too. What earlier serials met is
            // reported first: not a picture, then a failed fetch, then the missing tool.
            return not_picture ? 5 : failed ? 4 : 7;
        }
        if (r != 0) {
            remove_file(work);
            // A 404 does not count as a failure, so if all serials end that way the result is 3,
            // "no cover". One 404 and one network error give 4.
            failed = failed || r == 2;
            continue;
        }
        if (!launcher_cover_check_file(work.c_str(), nullptr, nullptr)) {
            remove_file(work);
            not_picture = true;
            continue;
        }
        if (!rename_over(work, dest)) {
            remove_file(work);
            return 8;
        }
        if (out_serial) std::snprintf(out_serial, 16, "%s", serial.c_str());
        return 2;
    }
    return not_picture ? 5 : failed ? 4 : 3;
}

// Returns 1 once the thread is started, and 0 for a bad destination, a job still running or a
// thread that cannot be created. A list with no usable serial still starts; the job then ends with
// code 6.
int launcher_cover_job_start(const char** serials, int count, const char* dest, LauncherCoverFetchFn fetch,
                             void* context) {
    if (!dest || !*dest || std::strlen(dest) > kMaxDest) return 0;
    std::lock_guard<std::mutex> hold(s_job.lock);
    if (s_job.state == 1) return 0;
    s_job.count = 0;
    for (int i = 0; serials && i < count && s_job.count < 4; ++i) {
        char normal[16];
        if (!launcher_cover_serial(serials[i], normal)) continue;
        bool seen = false;
        for (int k = 0; k < s_job.count; ++k) seen = seen || std::strcmp(s_job.serials[k], normal) == 0;
        if (!seen) std::memcpy(s_job.serials[s_job.count++], normal, 16);
    }
    s_job.dest = dest;
    s_job.result_serial[0] = '\0';
    s_job.finished = 0;
    s_job.fetch = fetch;
    // Just the pointer is kept, so whatever it refers to must outlive the detached thread.
    s_job.context = context;
    s_job.result = 4;
    s_job.state = 1;
    try {
        // Detached: a fetch still running when the program ends must not hold up its exit.
        std::thread([] {
            const char* list[4];
            int count = 0;
            std::string dest;
            LauncherCoverFetchFn fn = nullptr;
            void* ctx = nullptr;
            {
                // Waits until launcher_cover_job_start lets go of the lock. The input is taken
                // here so that the long fetch runs unlocked and polling is not held up; list
                // points into s_job.serials, which stay put while state is 1.
                std::lock_guard<std::mutex> held(s_job.lock);
                for (count = 0; count < s_job.count; ++count) list[count] = s_job.serials[count];
                dest = s_job.dest;
                fn = s_job.fetch;
                ctx = s_job.context;
            }
            char serial[16];
            const int result = launcher_cover_fetch_sync(list, count, dest.c_str(), fn, ctx, serial);
            std::lock_guard<std::mutex> held(s_job.lock);
            std::memcpy(s_job.result_serial, serial, 16);
            s_job.result = result;
            s_job.state = 2;
            s_job.finished = 1;
        }).detach();
    } catch (...) {
        // No thread came to life, so the job goes back to idle; otherwise later starts would be
        // turned away.
        s_job.state = 0;
        return 0;
    }
    return 1;
}

// Gives 0 for idle and 1 for running, otherwise the result, 2 to 8. The result stays readable
// until the next job starts.
int launcher_cover_job_poll(char out_serial[16]) {
    if (out_serial) out_serial[0] = '\0';
    std::lock_guard<std::mutex> hold(s_job.lock);
    if (s_job.state != 2) return s_job.state;
    if (out_serial) std::memcpy(out_serial, s_job.result_serial, 16);
    return s_job.result;
}

// Gives 1 once per finished job, then 0, so a caller can react a single time to a new cover.
int launcher_cover_job_take_finished() {
    std::lock_guard<std::mutex> hold(s_job.lock);
    const int f = s_job.finished;
    s_job.finished = 0;
    return f;
}

// Covers the values of launcher_cover_job_poll; idle and unknown codes give an empty text.
const char* launcher_cover_state_text(int code) {
    switch (code) {
        case 1: return "Fetching the cover...";
        case 2: return "Cover saved.";
        case 3: return "No cover for this disc at the source.";
        case 4: return "The cover could not be fetched (no network?).";
        case 5: return "The file that came back is not a picture.";
        case 6: return "This disc has no serial to look up.";
        case 7: return "This system has no curl to fetch the cover with.";
        case 8: return "The cover could not be saved in the game folder.";
        default: return "";
    }
}
