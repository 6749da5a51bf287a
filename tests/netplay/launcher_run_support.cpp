/*
 * Builds shell text that starts launchers in the background and tests their output, runs the
 * assembled script under a virtual X display, and parses the files left behind. The pieces meet in
 * each launcher's folder: start() directs output to out.txt and err.txt and names trace.txt in the
 * environment, and the readers and shell conditions use those same paths. Settings files have to
 * be written before the script runs, since start() only returns text.
 */
#include "launcher_run_support.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/process.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace launcher_run {

using testsupport::shell_quote;

// Directories and the secret file are created at once, but the launcher starts only when the
// returned text is run. exec replaces the subshell, so $! is the launcher's own pid, kept in pid_
// plus name; name goes in unquoted and must therefore suit a shell variable.
std::string Launcher::start(const std::string& name, const std::string& script, const std::vector<std::string>& env,
                            const std::string& secret, const std::vector<std::string>& args) const {
    fs::create_directories(data);
    fs::create_directories(folder.dir / "home");
    fs::create_directories(folder.dir / "run");
    // The XDG specification wants the runtime directory to be accessible to its owner alone.
    fs::permissions(folder.dir / "run", fs::perms::owner_all);
    if (!secret.empty()) testsupport::write_text(folder.exe.parent_path() / "netplay_secret", secret + "\n");
    std::string cmd = "(cd " + shell_quote(folder.dir.path().string()) + " && exec env";
    for (const std::string& e : folder.run_options().env) cmd += " " + shell_quote(e);
    // env applies assignments from left to right, so the caller's values override those of the
    // folder, while HOME and the others added below override both.
    for (const std::string& e : env) cmd += " " + shell_quote(e);
    cmd += " HOME=" + shell_quote((folder.dir / "home").string()) +
           " XDG_RUNTIME_DIR=" + shell_quote((folder.dir / "run").string()) +
           " SDL_AUDIODRIVER=dummy LNG_ITEM_TRACE=" + shell_quote((folder.dir / "trace.txt").string()) +
           " LNG_SCRIPT=" + shell_quote(script) + " " + shell_quote(folder.exe.string()) + " --data-dir " +
           shell_quote(data.string()) + " --game " + shell_quote(game.string()) + " --disc " +
           shell_quote(disc.string());
    for (const std::string& a : args) cmd += " " + shell_quote(a);
    cmd += " >" + shell_quote((folder.dir / "out.txt").string()) + " 2>" +
           shell_quote((folder.dir / "err.txt").string()) + ") &\npid_" + name + "=$!\n";
    return cmd;
}

std::string Launcher::out() const { return testsupport::read_text(folder.dir / "out.txt"); }
std::string Launcher::err() const { return testsupport::read_text(folder.dir / "err.txt"); }

std::string Launcher::trace() const {
    return fs::exists(folder.dir / "trace.txt") ? testsupport::read_text(folder.dir / "trace.txt") : "";
}

// Appends the lines that match at the moment the script gets here, so repeated calls can store the
// same line again. The marker is a grep pattern, unlike the fixed string in logged().
std::string Launcher::sample(const std::string& marker) const {
    return "grep -h " + shell_quote(marker) + " " + shell_quote((folder.dir / "trace.txt").string()) + " >>" +
           shell_quote((folder.dir / "samples.txt").string()) + " 2>/dev/null\n";
}

std::string Launcher::samples() const {
    return fs::exists(folder.dir / "samples.txt") ? testsupport::read_text(folder.dir / "samples.txt") : "";
}

// Gives a shell condition without a newline, ready for an if or until. grep counts lines, not
// occurrences: a marker twice on one line counts as 1 and fails a count of 2. Missing files count
// as 0, and "--" lets a marker begin with a dash.
std::string Launcher::logged(const std::string& marker, int count) const {
    return "[ \"$(cat " + shell_quote((folder.dir / "out.txt").string()) + " " +
           shell_quote((folder.dir / "err.txt").string()) + " 2>/dev/null | grep -c -F -- " + shell_quote(marker) +
           ")\" -ge " + std::to_string(count) + " ]";
}

// With KEEP_SHOT set to "/tmp/a", out.txt is copied to "/tmp/a.out.txt".
void Launcher::keep(const char* file) const {
    if (const char* prefix = std::getenv("KEEP_SHOT"))
        if (fs::exists(folder.dir / file))
            fs::copy_file(folder.dir / file, std::string(prefix) + "." + file, fs::copy_options::overwrite_existing);
}

// sh does not wait for background jobs when a script ends, so the body itself must wait for the
// launchers it starts.
void run_x(const fs::path& dir, const std::string& body, int timeout_ms) {
    testsupport::write_text(dir / "pair.sh", body);
    platform::ProcessOptions o;
    o.timeout_ms = testsupport::scaled_ms(timeout_ms);
    platform::run_process(testsupport::xvfb_run(dir, "-screen 0 1920x1080x24", {"sh", (dir / "pair.sh").string()}), o);
}

std::vector<std::string> lines_with(const std::string& output, const std::string& marker) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.find(marker) != std::string::npos) out.push_back(line);
    return out;
}

std::vector<std::string> online_loopback_env(const std::string& url, const std::vector<std::string>& extra) {
    std::vector<std::string> env{"PSX_NET_LOBBY_URL=" + url,           "PSX_HOST_REFRESH_HZ=60",
                                 "PSX_NET_ADDRESS_LOOKUP=127.0.0.1:9", "PSX_NET_LOCAL_ADDRESS=127.0.0.1",
                                 "QNET_HOST_ICE_BIND=127.0.0.1",       "QNET_HOST_ICE_NO_STUN=1"};
    // The extras go last, so when the list is passed to start() they override a default of the
    // same name.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::string backspaces(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "key:Backspace;";
    return s;
}

// Rewrites the whole settings file, so a lan_ports line stored earlier by private_lan_room() is
// lost.
void offer_port(const Launcher& l, int port, const std::string& ip) {
    fs::create_directories(l.data / "saves/netplay");
    testsupport::write_text(l.data / "saves/netplay/network settings",
                            (ip.empty() ? "" : "preferred_ip=" + ip + "\n") + "preferred_port=" + std::to_string(port) +
                                "\n");
}

// Both sides scan a range of one port, for example "lan_ports=40000-40000", and only the host also
// prefers that port. Returns 0 with no file written when no port was found.
int private_lan_room(const Launcher& host, const Launcher& guest) {
    const int port = free_udp_port();
    if (!port) return 0;
    const std::string scan = "lan_ports=" + std::to_string(port) + "-" + std::to_string(port) + "\n";
    fs::create_directories(host.data / "saves/netplay");
    fs::create_directories(guest.data / "saves/netplay");
    testsupport::write_text(host.data / "saves/netplay/network settings",
                            "preferred_port=" + std::to_string(port) + "\n" + scan);
    testsupport::write_text(guest.data / "saves/netplay/network settings", scan);
    return port;
}

int free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// Returns the flag that ends the first line starting with the name, or -1 if there is none. The
// prefix check is needed because lines_with() matches anywhere: a search for "play" also finds
// "replay 1".
int trace_enabled(const std::string& trace, const std::string& name) {
    for (const std::string& line : lines_with(trace, name + " "))
        if (line.rfind(name + " ", 0) == 0) return line.back() == '1' ? 1 : 0;
    return -1;
}

// Looks at every sampled line rather than just the first, so a state that held only briefly still
// counts.
bool ever_traced(const std::string& samples, const std::string& name, bool enabled) {
    for (const std::string& line : lines_with(samples, name + " "))
        if (line.rfind(name + " ", 0) == 0 && line.back() == (enabled ? '1' : '0')) return true;
    return false;
}

std::vector<int> trace_rect(const std::string& trace, const std::string& name) {
    for (const std::string& line : lines_with(trace, name + " ")) {
        if (line.rfind(name + " ", 0) != 0) continue;
        std::istringstream in(line.substr(name.size()));
        // Numbers missing at the end of the line stay -1: "play 10 20" gives 10, 20, -1, -1.
        std::vector<int> r(4, -1);
        in >> r[0] >> r[1] >> r[2] >> r[3];
        return r;
    }
    return {-1, -1, -1, -1};
}

}  // namespace launcher_run
