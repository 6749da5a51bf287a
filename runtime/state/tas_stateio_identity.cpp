// What a state saved at a frame return belongs to: digests of files, of the running program and
// of the input route, and the configuration digest over the PSX_* switches with the older forms a
// resume may accept.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/input_file.h"
#include "psx/checksum.h"
#include "psx/switches.h"
#include "psx/tas_stateio.h"

namespace {

// 64 hex digits and the terminating NUL; the digest buffers passed around here need this much
// room.
constexpr size_t kDigestText = 65;
constexpr size_t kBlock = 65536;
constexpr size_t kBindingPathMax = 1024;

// Switches left out of the configuration digest. Those that request a save or a resume differ
// between the saving run and the resuming one, so counting them would keep the two digests from
// matching.
const char* const kExcluded[] = {
    "PSX_INPUT_ROUTE_CAPTURE_DIR",
    "PSX_INPUT_ROUTE_FILE",
    "PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION",
    "PSX_TAS_SAVE_STATE_AT",
    "PSX_TAS_SAVE_STATE_PATH",
    "PSX_TAS_RESUME_STATE",
    "PSX_TAS_RESUME_MANIFEST",
    "PSX_TAS_RESUME_COMPATIBLE_BUILD",
    "PSX_TAS_RESUME_DISC_RELOCATION",
    "PSX_TAS_RESUME_LEGACY_CLOCK_PATH",
    "PSX_TAS_RESUME_SPU_KEYOFF_FROM",
    "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256",
    "PSX_SOURCE_CPU_BOUNDARY_WINDOW",
    "PSX_SOURCE_GPU_COMMAND_WINDOW",
    "PSX_SOURCE_RAM_SNAPSHOT_FRAMES",
    "PSX_LOAD_SLOT",
    "PSX_E_SURVEY",
    "PSX_TAS_PERTURB_RESTORE",
    "PSX_STARVATION_TIMEOUT_US",
};
// Switches whose value names a file: the digest takes the file's content instead of its path.
const char* const kContentBound[] = {"PSX_CD_SOURCE_CLOCK_TAPE", "PSX_REPLAY_FILE"};

bool listed(const std::string& name, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (name == names[i]) return true;
    return false;
}

// Writes 65 bytes: each step prints two digits and a NUL, the next step overwrites that NUL, and
// the last one lands at out[64].
void hex_digest(const uint8_t digest[32], char* out) {
    for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

// Takes over the open file and closes it on success and on failure. After a read error out is left
// untouched, so a digest of partial content is never handed on.
bool stream_sha256(std::FILE* f, char* out) {
    PsxSha256Context c;
    psx_sha256_init(&c);
    std::vector<uint8_t> block(kBlock);
    size_t n;
    while ((n = std::fread(block.data(), 1, kBlock, f)) > 0) psx_sha256_update(&c, block.data(), n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) return false;
    uint8_t digest[32];
    psx_sha256_final(&c, digest);
    hex_digest(digest, out);
    return true;
}

// An empty cache string means "not computed yet". Only a success is kept: a failure empties the
// cache again, so the next call retries. On failure out is an empty string.
int cached_digest(char* cache, bool (*compute)(char*), char* out) {
    if (!out) return 0;
    out[0] = 0;
    if (!cache[0] && !compute(cache)) {
        cache[0] = 0;
        return 0;
    }
    std::memcpy(out, cache, kDigestText);
    return 1;
}

// Selects the digest form: bind replaces file paths by their content, legacy_clock_path stands in
// for the clock tape's path, and keyoff_excluded drops the key-off model switch.
struct DigestOptions {
    bool bind = false;
    const char* legacy_clock_path = nullptr;
    bool keyoff_excluded = false;
};

// Hashes one "NAME=value" line per switch that is not excluded. The newline after each entry keeps
// neighbours apart, and changing any of this text changes every digest already stored in a
// manifest.
void config_digest(const DigestOptions& o, char* out) {
    std::vector<std::string> entries;
    for (const std::string& e : psx_switches().environment) {
        const std::string name = e.substr(0, e.find('='));
        if (!listed(name, kExcluded, std::size(kExcluded))) entries.push_back(e);
    }
    // Sorting makes the digest independent of the order in which the environment lists the
    // switches.
    std::sort(entries.begin(), entries.end());
    PsxSha256Context c;
    psx_sha256_init(&c);
    auto feed = [&](const std::string& text) { psx_sha256_update(&c, text.data(), text.size()); };
    for (const std::string& e : entries) {
        const size_t eq = e.find('=');
        const std::string name = e.substr(0, eq), value = e.substr(eq + 1);
        if (o.keyoff_excluded && name == "PSX_SPU_KEYOFF_MODEL") continue;
        // Must come before the content binding: this older form hashes the tape's path as text, so
        // the saved run's path is put in place of the current one.
        if (o.legacy_clock_path && name == "PSX_CD_SOURCE_CLOCK_TAPE") {
            feed(name + "=" + o.legacy_clock_path + "\n");
            continue;
        }
        // A bound switch is hashed as, for example, "PSX_REPLAY_FILE=content:<digest>:1234", so
        // moving the file does not matter but changing it does. If the file cannot be read, the
        // entry falls through and is hashed with its path.
        if (o.bind && !value.empty() && listed(name, kContentBound, std::size(kContentBound))) {
            char binding[128];
            if (source_stateio_content_binding(value.c_str(), binding, sizeof binding)) {
                feed(name + "=" + binding + "\n");
                continue;
            }
        }
        feed(e + "\n");
    }
    uint8_t digest[32];
    psx_sha256_final(&c, digest);
    hex_digest(digest, out);
}

// Digest in the form that hashes paths as text. Without a legacy clock path the environment is
// taken as it stands; with one, the substitution is allowed only once the current tape is shown to
// have the stated content. Returns 0 with out empty when that fails.
int legacy_clock_digest(char* out, bool keyoff_excluded) {
    if (!out) return 0;
    out[0] = 0;
    const PsxSwitches::Tas& t = psx_switches().tas;
    DigestOptions o;
    o.keyoff_excluded = keyoff_excluded;
    if (t.legacy_clock_path.empty()) {
        config_digest(o, out);
        return 1;
    }
    // A line break in the path could pass for a further switch entry in the hashed text, so it is
    // refused.
    if (t.legacy_clock_path.find_first_of("\r\n") != std::string::npos || t.legacy_clock_sha256.size() != 64 ||
        t.cd_source_clock_tape.empty())
        return 0;
    char tape[kDigestText];
    // The comparison is exact text, so the expected digest must be in lower-case hex, as
    // hex_digest prints it.
    if (!source_stateio_file_sha256(t.cd_source_clock_tape.c_str(), tape) || t.legacy_clock_sha256 != tape) return 0;
    o.legacy_clock_path = t.legacy_clock_path.c_str();
    config_digest(o, out);
    return 1;
}

}  // namespace

int source_stateio_file_sha256(const char* path, char* out) {
    if (!out) return 0;
    out[0] = 0;
    if (!path || !*path) return 0;
    std::FILE* f = platform::open_input_file(path);
    if (!f) return 0;
    if (stream_sha256(f, out)) return 1;
    out[0] = 0;
    return 0;
}

// Linux resolves /proc/self/exe to the binary this process was started from, whatever the working
// directory. The first successful digest is kept for the life of the process.
int source_stateio_exe_sha256(char* out) {
    static char cache[kDigestText];
    return cached_digest(
        cache,
        [](char* d) {
            std::FILE* f = std::fopen("/proc/self/exe", "rb");
            return f && stream_sha256(f, d);
        },
        out);
}

int source_stateio_route_sha256(char* out) {
    static char cache[kDigestText];
    return cached_digest(
        cache, [](char* d) { return source_stateio_file_sha256(psx_switches().input_route.file.c_str(), d) != 0; },
        out);
}

// Yields "content:<sha256>:<length>". One result is remembered, keyed by path alone: asking again
// for the same path does not read the file again, and another path replaces the entry. Returns 0
// when the text and its NUL do not fit in size.
int source_stateio_content_binding(const char* path, char* out, size_t size) {
    static std::string cached_path;
    static char cached_binding[128];
    if (!out || size == 0) return 0;
    out[0] = 0;
    if (!path || !*path || std::strlen(path) >= kBindingPathMax) return 0;
    if (cached_path != path) {
        char digest[kDigestText];
        if (!source_stateio_file_sha256(path, digest)) return 0;
        std::FILE* f = platform::open_input_file(path);
        if (!f) return 0;
        const bool sought = std::fseek(f, 0, SEEK_END) == 0;
        const long bytes = sought ? std::ftell(f) : -1;
        std::fclose(f);
        if (bytes < 0) return 0;
        std::snprintf(cached_binding, sizeof cached_binding, "content:%s:%lld", digest, static_cast<long long>(bytes));
        // Set last, after every step that can fail, so a failure leaves the earlier path and
        // binding still matching each other.
        cached_path = path;
    }
    if (std::strlen(cached_binding) + 1 > size) return 0;
    std::memcpy(out, cached_binding, std::strlen(cached_binding) + 1);
    return 1;
}

int source_stateio_config_digest_hex(char* out) {
    if (!out) return 0;
    DigestOptions o;
    o.bind = true;
    config_digest(o, out);
    return 1;
}

int source_stateio_config_digest_legacy_hex(char* out) { return legacy_clock_digest(out, false); }

// The form without PSX_SPU_KEYOFF_MODEL, given only when a resume is requested and the switches
// carry exactly these values. legacy_clock chooses between paths hashed as text and the
// content-bound form.
int source_stateio_config_digest_spu_keyoff_legacy_hex(char* out, int legacy_clock) {
    if (!out) return 0;
    out[0] = 0;
    const PsxSwitches::Tas& t = psx_switches().tas;
    if (t.spu_keyoff_from != "unversioned" || t.spu_keyoff_model != "octoshock-1.11.9" || t.compatible_build != "1" ||
        t.resume_state.empty())
        return 0;
    if (legacy_clock) return legacy_clock_digest(out, true);
    DigestOptions o;
    o.bind = true;
    o.keyoff_excluded = true;
    config_digest(o, out);
    return 1;
}

// Tries the current form first, then the older ones, and reports the first match in kind. Kind 0
// means the current form but is also set on failure, so the return value must be checked.
int source_stateio_config_digest_accepts(const char* digest, int* kind) {
    if (kind) *kind = 0;
    if (!digest) return 0;
    char d[kDigestText];
    // The four forms share the buffer d. Braced initialisers run in order, so each comparison is
    // finished before the next form overwrites the text.
    const struct {
        int k;
        bool ok;
    } forms[] = {
        {0, source_stateio_config_digest_hex(d) && std::strcmp(d, digest) == 0},
        {1, source_stateio_config_digest_legacy_hex(d) && d[0] && std::strcmp(d, digest) == 0},
        {2, source_stateio_config_digest_spu_keyoff_legacy_hex(d, 0) && std::strcmp(d, digest) == 0},
        {3, source_stateio_config_digest_spu_keyoff_legacy_hex(d, 1) && std::strcmp(d, digest) == 0},
    };
    for (const auto& f : forms) {
        if (!f.ok) continue;
        if (kind) *kind = f.k;
        return 1;
    }
    return 0;
}

// 64-bit FNV-1a over 0x200000 bytes (2 MiB), which ram must provide. Null gives 0.
uint64_t tas_stateio_ram_digest(const uint8_t* ram) {
    if (!ram) return 0;
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < 0x200000; ++i) {
        h ^= ram[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// Looks for r in a list such as "120,240": for 240 the first number fails, the comma is skipped
// and the second matches. Reading stops at anything but digits and single commas, so in "120, 240"
// the space hides 240.
int tas_stateio_list_names(const char* list, uint32_t r) {
    if (!list) return 0;
    const char* p = list;
    while (*p >= '0' && *p <= '9') {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, 10);
        if (v == r) return 1;
        if (*end != ',' || end[1] == 0) return 0;
        p = end + 1;
    }
    return 0;
}
