// Downloading the published pack and asking which version is published. curl runs as a child
// process against the configured addresses; a downloaded pack is installed (and so run) only
// when its SHA-256 matches the digest its release publishes.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/release_text.h"
#include "codegen/setup_host_env.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_process.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "codegen/toolchain_install.h"
#include "codegen/toolchain_pack.h"
#include "platform/process.h"
#include "platform/text.h"
#include "psx/checksum.h"

namespace {

const char* const kReleasesVariable = "KESTRIVEL_TOOLCHAIN_RELEASES_URL";
const char* const kApiVariable = "KESTRIVEL_TOOLCHAIN_API_URL";

bool has_prefix_nocase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && platform::text_iequal(text.substr(0, n), prefix);
}

std::string address(const ToolchainEndpoint& endpoint, const char* path) {
    std::string base(endpoint.url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

// curl without the user's .curlrc, limited to https (and http on the loopback interface),
// redirects included.
std::vector<std::string> curl_command(const ToolchainEndpoint& endpoint) {
    const char* protocols = endpoint.loopback ? "=http,https" : "=https";
    return {"curl", "-q", "--proto", protocols, "--proto-redir", protocols};
}

int run_curl(std::vector<std::string> argv) {
    int code = 1;
    if (!run_cmdline_wait(argv, &code)) return 1;
    return code;
}

std::string read_prefix(const char* path, size_t limit) {
    std::string text;
    FILE* f = std::fopen(path, "rb");
    if (!f) return text;
    text.resize(limit);
    text.resize(std::fread(text.data(), 1, limit, f));
    std::fclose(f);
    return text;
}

bool file_sha256_hex(const char* path, char (&out)[65]) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    PsxSha256Context context;
    psx_sha256_init(&context);
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) psx_sha256_update(&context, buffer, n);
    const bool read_ok = !std::ferror(f);
    std::fclose(f);
    if (!read_ok) return false;
    uint8_t digest[32];
    psx_sha256_final(&context, digest);
    for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return true;
}

// Message for a missing or refused pack address; false when both addresses are usable.
bool endpoints_refused(const ToolchainEndpoint& releases, const ToolchainEndpoint& api, char* message, size_t size) {
    if (releases.url && api.url) return false;
    const char* variable = !releases.url ? kReleasesVariable : kApiVariable;
    if (const char* value = env_text(variable)) {
        format_text(message, size, "The toolchain pack address %s=%s is not https. Nothing was downloaded.", variable,
                    value);
    } else {
        format_text(message, size,
                    "No toolchain pack address is configured (%s and %s). Nothing was downloaded. Pick a "
                    "cmake-clang-v1 zip instead.",
                    kReleasesVariable, kApiVariable);
    }
    return true;
}

}  // namespace

ToolchainEndpoint toolchain_endpoint(const char* variable) {
    const char* value = env_text(variable);
    if (!value) return {nullptr, false};
    const std::string text(value);
    if (has_prefix_nocase(text, "https://")) return {value, false};
    if (has_prefix_nocase(text, "http://")) {
        const std::string rest = text.substr(7);
        for (const char* host : {"127.0.0.1", "localhost", "[::1]"}) {
            const size_t n = std::strlen(host);
            if (rest.compare(0, n, host) == 0 && (rest.size() == n || rest[n] == ':' || rest[n] == '/'))
                return {value, true};
        }
    }
    return {nullptr, false};
}

int host_download_and_install_toolchain(ToolchainProgressFn progress, void* context, char* message, size_t size) {
    if (message && size) message[0] = 0;
    if (toolchain_readonly()) {
        toolchain_readonly_refuse("download a toolchain pack", kToolchainArchiveName);
        copy_text(message, size,
                  "The toolchain is read-only for this start (KESTRIVEL_TOOLCHAIN_READONLY). Nothing was downloaded.");
        return 0;
    }
    const ToolchainEndpoint releases = toolchain_endpoint(kReleasesVariable);
    const ToolchainEndpoint api = toolchain_endpoint(kApiVariable);
    if (endpoints_refused(releases, api, message, size)) return 0;

    char root[1400], leaf[64], folder[1100];
    std::snprintf(leaf, sizeof leaf, ".download-%lu", static_cast<unsigned long>(::getpid()));
    if (!preferred_toolchain_cache_root(root, sizeof root) || !join_path(folder, root, leaf)) {
        copy_text(message, size, "Cannot resolve the toolchain folder.");
        return 0;
    }
    remove_pointer_only(root);
    mkdir_p(folder);
    char archive[1400], parent[1400], release_json[1400];
    if (!join_path(archive, folder, kToolchainArchiveName) || !dirname_copy(parent, sizeof parent, archive) ||
        !join_path(release_json, folder, "release.json")) {
        copy_text(message, size, "Bad download destination.");
        rmtree_path(folder);
        return 0;
    }
    ::unlink(archive);

    if (progress) progress(context, 0.10f, "Downloading portable cmake/clang…");
    int answer = 0;
    auto curl_failed = [&](int code) {
        format_text(message, size, "Toolchain download failed (curl exit %lu). Check network / curl.exe.",
                    static_cast<unsigned long>(code));
    };
    std::vector<std::string> query = curl_command(api);
    query.insert(query.end(), {"-fsSL", "--connect-timeout", "5", "--max-time", "60", "-A", "kestrivel-codegen", "-H",
                               "Accept: application/json", "-o", release_json, address(api, "/releases/latest")});
    char expected[65] = "";
    if (const int code = run_curl(query); code != 0) {
        curl_failed(code);
    } else {
        const std::string info = read_prefix(release_json, 1 << 20);
        if (!release_asset_sha256(info.data(), info.size(), kToolchainArchiveName, expected)) {
            format_text(message, size,
                        "The toolchain release publishes no SHA-256 digest for %s, so it was not downloaded. Download "
                        "the pack yourself and pick the zip.",
                        kToolchainArchiveName);
        }
    }
    if (expected[0]) {
        std::vector<std::string> fetch = curl_command(releases);
        const std::string path = std::string("/releases/latest/download/") + kToolchainArchiveName;
        fetch.insert(fetch.end(), {"-fsSL", "--retry", "3", "--retry-delay", "2", "-o", archive, address(releases, path.c_str())});
        char actual[65];
        if (const int code = run_curl(fetch); code != 0) {
            curl_failed(code);
        } else if (!is_file(archive)) {
            // curl succeeded without leaving an archive: nothing to say beyond the failure.
        } else if (!file_sha256_hex(archive, actual) || std::strcmp(actual, expected) != 0) {
            copy_text(message, size,
                      "The downloaded toolchain pack does not match the SHA-256 its release publishes, so it was not "
                      "installed.");
        } else {
            answer = host_install_toolchain_from_zip(archive, progress, context, message, size);
        }
    }
    rmtree_path(folder);
    return answer;
}

int host_local_toolchain_version(char* out, size_t size) {
    if (out && size) out[0] = 0;
    if (!toolchain_reresolve_and_activate()) return 0;
    char root[1400], version[64];
    if (!dirname_copy(root, sizeof root, g_toolchain_bin) || !read_pack_version(root, version)) return 0;
    copy_text(out, size, version);
    return out && size && out[0];
}

int host_remote_toolchain_version(char* out, size_t size) {
    if (!out || size < 2) return 0;
    out[0] = 0;
    char name[64], scratch[1400];
    std::snprintf(name, sizeof name, "kestrivel-tc-latest-%lu.json", static_cast<unsigned long>(::getpid()));
    if (!toolchain_scratch_file(scratch, name)) return 0;
    ::unlink(scratch);
    std::string text;
    const ToolchainEndpoint api = toolchain_endpoint(kApiVariable);
    if (api.url) {
        std::vector<std::string> query = curl_command(api);
        query.insert(query.end(), {"-fsSL", "--connect-timeout", "5", "--max-time", "15", "-A", "kestrivel-codegen",
                                   "-H", "Accept: application/json", "-o", scratch, address(api, "/releases/latest")});
        if (run_curl(query) == 0 && is_file(scratch)) text = read_prefix(scratch, 8191);
        ::unlink(scratch);
    }
    const ToolchainEndpoint releases = toolchain_endpoint(kReleasesVariable);
    if (text.empty() && releases.url) {
        // The release page redirects to the address of the latest release's tag.
        std::vector<std::string> query = curl_command(releases);
        query.insert(query.end(), {"-fsSIL", "--connect-timeout", "5", "--max-time", "15", "-A", "kestrivel-codegen",
                                   "-o", "/dev/null", "-w", "%{url_effective}", address(releases, "/releases/latest")});
        platform::ProcessOptions options;
        options.capture_stderr = false;
        const platform::ProcessResult r = platform::run_process(query, options);
        if (r.started && r.term_signal == 0 && r.exit_code == 0) text = r.output.substr(0, 8191);
    }
    if (text.empty()) return 0;
    return release_version_from_text(text.data(), text.size(), out, size);
}

int host_toolchain_update_available(char* local_version, size_t local_size, char* remote_version, size_t remote_size) {
    if (local_version && local_size) local_version[0] = 0;
    if (remote_version && remote_size) remote_version[0] = 0;
    if (env_flag_on("VENNICK_TOOLCHAIN_SKIP_UPDATE") || !g_project_root[0]) return 0;
    migrate_legacy_kestrivel_toolchain();
    host_local_toolchain_version(local_version, local_size);
    const int fetched = host_remote_toolchain_version(remote_version, remote_size);
    return fetched && local_version && local_version[0] && remote_version && remote_version[0] &&
           version_cmp(local_version, remote_version) == -1;
}
