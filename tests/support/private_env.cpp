#include "private_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Set in the environment while a test process owns a private environment; names its folder.
constexpr const char* kMarker = "KESTRIVEL_TEST_ENV";

struct PrivateFolder {
    fs::path path;
    pid_t owner = 0;
    ~PrivateFolder() {
        // A forked child (a death test) runs its parent's destructors: the folder is the parent's.
        if (path.empty() || getpid() != owner) return;
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

PrivateFolder& private_folder() {
    static PrivateFolder folder;
    return folder;
}

// The file in a private folder naming the process that made it, so a later test process can tell a
// folder whose owner ended without its destructors (a timeout's kill, an abort) from a live one's.
constexpr const char* kOwnerFile = "owner";

// A process's start time in clock ticks: with its id it names the process, whatever reuses the id.
std::string process_start(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The start time is the 22nd field; the 3rd (state) follows the name.
    for (int i = 3; i <= 22 && (fields >> field); ++i)
        if (i == 22) return field;
    return {};
}

bool owner_gone(const fs::path& folder) {
    std::ifstream in(folder / kOwnerFile);
    long pid = 0;
    std::string start;
    if (!(in >> pid >> start) || pid <= 0) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    return process_start(static_cast<pid_t>(pid)) != start;
}

}  // namespace

void sweep_abandoned_private_folders(const fs::path& temp) {
    std::error_code ec;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& folder = it->path();
        if (folder.filename().string().rfind("kestrivel-env-", 0) != 0) continue;
        std::error_code skip;
        if (!it->is_directory(skip) || it->is_symlink(skip)) continue;
        struct stat st {};
        // Only our own folders: another user's are theirs to remove.
        if (lstat(folder.c_str(), &st) != 0 || st.st_uid != getuid()) continue;
        if (owner_gone(folder)) fs::remove_all(folder, skip);
    }
}

namespace {

void write_owner(const fs::path& folder) {
    std::ofstream out(folder / kOwnerFile);
    out << getpid() << ' ' << process_start(getpid()) << '\n';
}

}  // namespace

std::vector<std::string> private_env_entries(const fs::path& base) {
    const fs::path home = base / "home", run = base / "run";
    fs::create_directories(home);
    fs::create_directories(run);
    // Sound servers refuse a runtime folder others can read.
    if (chmod(run.c_str(), 0700) != 0) throw std::runtime_error("cannot restrict " + run.string());
    return {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(), "SDL_AUDIODRIVER=dummy"};
}

const std::vector<std::string>& private_env_removed() {
    static const std::vector<std::string> names = {
        "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_DIRS",
        "XDG_DATA_DIRS", "SDL_DISKAUDIOFILE", "SDL_AUDIO_DRIVER", "AUDIODEV", "PULSE_SERVER",
        "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_CONFIG_PATH", "PULSE_COOKIE", "PIPEWIRE_REMOTE",
        "PIPEWIRE_RUNTIME_DIR", "JACK_DEFAULT_SERVER", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    return names;
}

void enter_private_environment() {
    const char* marker = std::getenv(kMarker);
    if (marker && *marker && fs::is_directory(marker)) return;
    sweep_abandoned_private_folders(fs::temp_directory_path());
    std::string tmpl = (fs::temp_directory_path() / "kestrivel-env-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a private test environment in " + tmpl);
    PrivateFolder& folder = private_folder();
    folder.path = tmpl;
    folder.owner = getpid();
    write_owner(folder.path);
    for (const std::string& name : private_env_removed()) unsetenv(name.c_str());
    // An X display is the test's own only under tests/support/with_x, which says so.
    const char* own_display = std::getenv("KESTRIVEL_TEST_DISPLAY");
    if (!own_display || std::string(own_display) != "1") unsetenv("DISPLAY");
    for (const std::string& entry : private_env_entries(folder.path)) {
        const size_t eq = entry.find('=');
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    setenv(kMarker, folder.path.c_str(), 1);
}

}  // namespace testsupport
