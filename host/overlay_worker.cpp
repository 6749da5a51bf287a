/*
 * Chooses where overlay captures are kept and which shell command turns them into native shards.
 * run_overlay_worker drives it all and reads run_folders(), so the program and data folders must
 * be settled first. The capture path is fixed before capture is enabled, and the same path later
 * goes into the compile command and the autocompile's cache paths. The shard loader starts next,
 * because the toolchain check compares against the hash it reports. Only then are the backend and
 * its command chosen, and the code provider comes last with the same inputs as the backend choice.
 */
#include "host/overlay_worker.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "codegen/code_provider.h"
#include "codegen/overlay_autocapture.h"
#include "codegen/overlay_autocompile.h"
#include "codegen/overlay_capture.h"
#include "codegen/overlay_loader.h"
#include "host/overlay_compiler_path.h"
#include "host/paths.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/path_rules.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// Counts the program folder itself, so the search covers that folder and at most seven parents.
// From /a/b it tries /a/b, /a and /, then stops because the root is its own parent.
constexpr int kDotenvFolders = 8;

// An unset variable and an empty one look the same to callers, so setting a variable to nothing
// cannot override a later source.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Set, not empty and not starting with '0'.
bool env_on(const char* name) {
    // Only the first character is tested: "0" and "0x1" are off, while "1", "no" and "false" are
    // all on.
    const std::string v = env_text(name);
    return !v.empty() && v[0] != '0';
}

// With base /games/x, the text "caps/a.json" gives /games/x/caps/a.json, and an absolute text
// drops the base.
fs::path against(const fs::path& base, const std::string& text) {
    const fs::path p(text);
    return KestrivelV4::host_path_is_absolute(p) ? p : base / p;
}

// A write of the store killed midway leaves its temporary beside the store or in its .d history;
// a store in a folder the program cannot write keeps nothing, and the log says so.
void sweep_capture_temporaries(const fs::path& file) {
    // The history folder is the store's full name plus ".d", so overlay_captures.json has
    // overlay_captures.json.d beside it. A folder that does not exist yet is skipped without a
    // message.
    for (const fs::path& folder : {file.parent_path(), fs::path(file.string() + ".d")}) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        if (access(folder.c_str(), W_OK) != 0) {
            platform::log_error("overlay capture store %s is in a read-only folder: captures are not kept",
                                file.c_str());
            // Leaves the whole sweep, not just this folder, so one read-only store gives a single
            // message.
            return;
        }
        if (const int n = platform::remove_stale_temp_files(folder.string()))
            platform::log_notice("removed %d temporary file(s) of an interrupted capture write from %s", n,
                                 folder.c_str());
    }
}

// The capture file: PSX_OVERLAY_CAPTURES or PSX_OVERLAY_CAPTURE_ROOT from the environment or the
// first dot-env file that names one, else the data folder's store of the title (the program
// folder's without a data folder).
fs::path settle_capture_file(const OverlayWorkerInputs& in, const fs::path& program) {
    // The environment settles the matter if either variable is set. The dot-env files are looked
    // at only when both are empty, so the two sources are never mixed.
    std::string captures = env_text("PSX_OVERLAY_CAPTURES"), root = env_text("PSX_OVERLAY_CAPTURE_ROOT");
    // Relative values from the environment start at the project folder; a value found in a dot-env
    // file starts at that file's own folder instead.
    fs::path base = in.project_root;
    if (captures.empty() && root.empty()) {
        // Order is priority: the project's two files come before the program folder and its
        // parents, and the first file giving a non-empty value ends the search.
        std::vector<fs::path> candidates = {in.project_root / ".kestrivel.env", in.project_root / ".env"};
        fs::path folder = program;
        for (int i = 0; i < kDotenvFolders; ++i) {
            candidates.push_back(folder / ".kestrivel.env");
            const fs::path parent = folder.parent_path();
            if (parent == folder) break;
            folder = parent;
        }
        for (const fs::path& file : candidates) {
            // A file that can be read but names neither variable, or names them with empty values,
            // does not stop the search.
            if (!read_overlay_dotenv(file, &captures, &root)) continue;
            if (!captures.empty() || !root.empty()) {
                base = file.parent_path();
                break;
            }
        }
    }
    // With a data folder each title keeps its own store there; the program folder is only read
    // (a store an older run left beside the program comes along once, copied).
    fs::path fallback = program / "overlay_captures.json";
    if (!run_folders().user_data.empty()) {
        // The id becomes a folder name here, so an empty id, or one the path rule refuses as a
        // single component, shares the "unnamed" store.
        const bool named = !in.game_id.empty() && KestrivelV4::host_path_component_refusal(in.game_id).empty();
        fallback = run_folders().user_data / "captures" / (named ? in.game_id : "unnamed") / "overlay_captures.json";
        std::error_code ec;
        const fs::path old = program / "overlay_captures.json";
        // symlink_status looks at the link itself, so even a dangling link counts as an existing
        // store and is left alone. The copy happens only when neither variable chose another
        // place.
        if (captures.empty() && root.empty() && !fs::exists(fs::symlink_status(fallback, ec)) &&
            fs::is_regular_file(old, ec)) {
            fs::create_directories(fallback.parent_path(), ec);
            // copy_options::none refuses to replace a file, so a store that appeared since the
            // check is kept and the copy fails quietly.
            if (!ec && fs::copy_file(old, fallback, fs::copy_options::none, ec))
                platform::log_notice("overlay capture store carried over from %s", old.c_str());
        }
    }
    fs::path file = fallback;
    // A full file path wins over a root. The root form adds the title and file name: root "caps"
    // with id "T1" gives caps/T1/overlay_captures.json under the base.
    if (!captures.empty()) {
        file = against(base, captures);
    } else if (!root.empty()) {
        file = against(base, root) / in.game_id / "overlay_captures.json";
    }
    std::error_code ec;
    // The folder has to exist before captures are written. An already existing folder is no error,
    // so only a real failure leads to the fallback store.
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        platform::log_error("cannot create overlay capture store %s: %s", file.parent_path().c_str(),
                            ec.message().c_str());
        file = fallback;
    } else {
        file = file.lexically_normal();
    }
    // A zero result means the path was not accepted. The fallback gets one try, and when that is
    // refused too the start ends with an exception, since capture would have no place to write.
    if (!overlay_capture_set_path(file.c_str())) {
        file = fallback;
        if (!overlay_capture_set_path(file.c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    // Runs after every fallback has been decided, so it cleans beside the store that will really
    // be used.
    sweep_capture_temporaries(file);
    return file;
}

// The compiler the toolchain's compiler.txt names: a relative line whose file is missing refuses
// the start, an absolute one only leaves the path empty.
std::string bundled_compiler(const fs::path& toolchain) {
    std::ifstream in(toolchain / "compiler.txt");
    std::string line;
    // A missing compiler.txt leaves the line empty. It still goes to the resolver, and an empty
    // result is then accepted without an error.
    if (in) std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const std::string compiler = resolve_overlay_compiler_path(toolchain, line).string();
    const fs::path named(line);
    // An absolute line with no compiler passes this test and returns empty;
    // build_autocompile_command then leaves out --gcc.
    if (!line.empty() && !KestrivelV4::host_path_is_absolute(named) && compiler.empty())
        throw std::runtime_error("bundled overlay compiler is missing: " + (toolchain / named).string());
    return compiler;
}

}  // namespace

// Outputs are written only for keys the file holds, so values the caller already has survive a
// file that lacks them.
bool read_overlay_dotenv(const fs::path& file, std::string* captures, std::string* root) {
    std::ifstream in(file);
    if (!in) return false;
    for (std::string raw; std::getline(in, raw);) {
        const std::string line = platform::text_trim(raw);
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first '=' only, so a value may hold more of them: KEY=a=b gives the value
        // "a=b".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = platform::text_trim(line.substr(0, eq));
        std::string value = platform::text_trim(line.substr(eq + 1));
        // Needs two characters, so a lone quote stays as it is. Both ends must carry the same
        // mark: "a b" in quotes loses them, while a value opened with one kind and closed with the
        // other is kept whole.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (key == "PSX_OVERLAY_CAPTURES") *captures = value;
        if (key == "PSX_OVERLAY_CAPTURE_ROOT") *root = value;
    }
    return true;
}

// The result is one string for a shell, so each path goes through q and a space or quote in a
// folder name cannot split it. The tier is added unquoted and must therefore be a plain word, as
// the two callers here pass.
std::string build_autocompile_command(const AutocompileCommandContext& c, const char* tier) {
    const auto q = [](const fs::path& p) { return platform::text_shell_quote(p.string()); };
    const fs::path& tc = c.toolchain_folder;
    std::string cmd = q(c.python) + " " + q(tc / "compile_overlays.py");
    cmd += " --captures " + q(c.capture_file);
    cmd += " --game-toml " + q(c.game_config_path ? c.game_config_path : "game.toml");
    cmd += " --recompiler " + q(tc / "kestrivel-game");
    cmd += " --runtime-include " + q(tc / "include");
    cmd += " --project-root " + q(tc);
    cmd += " --out-dir " + q(c.cache_folder);
    cmd += std::string(" --compiler ") + tier;
    const std::string t = tier;
    // Without a resolved compiler the option is left out and the script finds gcc itself. The tcc
    // tier instead names the copy inside the toolchain and ignores compiler_path.
    if (t == "gcc" && !c.compiler_path.empty()) cmd += " --gcc " + q(c.compiler_path);
    if (t == "tcc") cmd += " --tcc " + q(tc / "tcc" / "tcc");
    return cmd;
}

std::string build_translator_command(const fs::path& shardc, const char* game_config_path, const char* tier) {
    const auto q = [](const fs::path& p) { return platform::text_shell_quote(p.string()); };
    return q(shardc) + " --game " + q(game_config_path ? game_config_path : "game.toml") + " --tier " + tier;
}

// The steps depend on each other, so keep their order when adding one. An exception from the
// capture path or the compiler lookup leaves before code_provider_init is reached.
void run_overlay_worker(const OverlayWorkerInputs& in) {
    const fs::path program = run_folders().program;
    const fs::path cache = run_folders().data / "cache";
    const fs::path capture = settle_capture_file(in, program);
    overlay_capture_set_enabled(1);
    platform::log_notice("additive overlay capture store = %s (+ .d history)", capture.c_str());

    // Stays empty when history is off, has no folder name or its folder cannot be made. The
    // capture module then gets a null folder, though the on/off flag still follows the setting.
    std::string history;
    if (in.capture_history && !in.history_folder.empty()) {
        const fs::path folder = in.project_root / in.history_folder;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            platform::log_error("cannot create overlay capture history %s: %s", folder.c_str(), ec.message().c_str());
        } else {
            history = folder.string();
        }
    }
    overlay_capture_configure_history(in.capture_history ? 1 : 0, history.empty() ? nullptr : history.c_str(),
                                      in.game_id.c_str());

    overlay_loader_init(cache.c_str(), in.game_id.c_str(), in.codegen_hash);
    platform::log_notice("shard cache %s (%d manifest function(s) indexed)", cache.c_str(),
                         overlay_loader_lazy_manifest_count());
    // Added after the loader's init, so the list lands in a loader that is already set up for this
    // title and cache.
    for (uint32_t address : in.native_block) overlay_loader_native_block_add(address);
    const size_t n = in.native_block.size();
    if (n) platform::log_notice("overlay native blocklist seeded with %zu entr%s", n, n == 1 ? "y" : "ies");

    // Off until a command is known; it is switched on again below only together with the
    // autocompile.
    overlay_autocapture_set_enabled(0);
    const char* requested = in.backend.empty() ? nullptr : in.backend.c_str();

    // The bundled toolchain: its Python runs the overlay compile script against its recompiler.
    const fs::path toolchain = program / "overlay_toolchain";
    const fs::path python = toolchain / "python" / "bin" / "python3";
    std::error_code ec;
    bool usable = false;
    if (fs::exists(python, ec)) {
        // The variable is tested first and, when on, skips the hash check altogether. Otherwise
        // the toolchain's headers must match the hash the running loader reports, or the bundled
        // tools are not used.
        usable = env_on("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN") ||
                 autocompile_check_toolchain_hash((toolchain / "include").c_str(), overlay_loader_codegen_hash()) != 0;
    }
    // Called even when the toolchain is not usable, so a broken compiler.txt refuses the start in
    // that case as well.
    const std::string compiler = bundled_compiler(toolchain);
    // Without that toolchain, the translator that comes with the program builds a title's shards
    // with the system's compiler, so a player needs no command of their own.
    const fs::path shardc = program / "shardc";
    const bool translator = !usable && in.game_config_path && fs::is_regular_file(shardc, ec);
    const bool game_command = !in.game_command.empty();
    // Stays 0 when nothing could drive gcc, even on a machine that has one. With a driver present,
    // either an available toolchain or a resolved bundled compiler makes it 1.
    unsigned gcc_toolchain = 0;
    if (game_command || usable || translator)
        gcc_toolchain = autocompile_toolchain_available() || !compiler.empty() ? 1 : 0;

    const int backend = overlay_backend_resolve(requested, gcc_toolchain);
    // Filled by position, so the values must follow the field order of AutocompileCommandContext;
    // several are paths, and a swap would still compile.
    AutocompileCommandContext context{python, toolchain, capture, in.game_config_path, cache, compiler};
    std::string command;
    // The title's own tcc command comes first, then the bundled toolchain, then the translator.
    // With none of them the command stays empty, and the title's gcc command is not borrowed.
    if (backend == kOverlayBackendTcc) {
        if (!in.tcc_command.empty()) {
            command = in.tcc_command;
        } else if (usable) {
            command = build_autocompile_command(context, "tcc");
            platform::log_notice("tcc tier using bundled toolchain (%s)", toolchain.c_str());
        } else if (translator) {
            command = build_translator_command(shardc, in.game_config_path, "tcc");
            platform::log_notice("tcc tier using the program's translator (%s)", shardc.c_str());
        } else {
            platform::log_notice("tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)",
                                 toolchain.c_str());
        }
    } else if (game_command) {
        command = in.game_command;
    } else if (usable) {
        command = build_autocompile_command(context, "gcc");
        platform::log_notice("gcc tier using bundled toolchain (%s) with %s", toolchain.c_str(),
                             compiler.empty() ? "gcc from PATH" : compiler.c_str());
    } else if (translator && gcc_toolchain) {
        command = build_translator_command(shardc, in.game_config_path, "gcc");
        platform::log_notice("gcc tier using the program's translator (%s) with gcc from PATH", shardc.c_str());
    }

    // Replaces whatever was chosen above, and can also supply a command where none was found.
    if (const std::string v = env_text("PSX_OVERLAY_AUTOCOMPILE_CMD"); !v.empty()) {
        command = v;
        platform::log_notice("overlay autocompile command overridden by environment");
    }
    // Tested before the command, so switching off wins even over a command given in the
    // environment. Autocapture then stays off, while the capture store and shard loader set up
    // above remain active.
    if (env_on("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
        platform::log_notice("overlay autocompile disabled by environment");
    } else if (!command.empty()) {
        // The paths are set before the command is configured, so they are in place by the time a
        // compile can start.
        autocompile_set_cache_paths(cache.c_str(), capture.c_str());
        std::string folder = in.project_root.string();
        if (const std::string v = env_text("PSX_OVERLAY_AUTOCOMPILE_CWD"); !v.empty()) folder = v;
        autocompile_configure(command.c_str(), folder.c_str());
        overlay_autocapture_set_enabled(1);
        platform::log_notice("overlay autocompile enabled (%s); cache=%s; captures=%s", overlay_backend_name(backend),
                             cache.c_str(), capture.c_str());
    }
    // Runs whether or not a command was found, so existing shards and the chosen backend do not
    // depend on autocompile.
    code_provider_init(requested, gcc_toolchain);
}
