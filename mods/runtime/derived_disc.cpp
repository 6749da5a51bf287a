// The stock disc image as the plan installer reads it (its data file, digests of byte ranges, its
// timed content digest) and derived discs decoded once by the trusted xdelta3 program.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include "debug/launch_timing.h"
#include "mods/mod_counters.h"
#include "mods/runtime/disc_content.h"
#include "mods/runtime/runtime_mods.h"
#include "platform/child_process.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/text.h"
#include "psx/checksum.h"
#include "psx/iso_reader.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {


// Returns false in every case, so a caller can report and leave in one statement. A null error
// pointer drops the text.
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Feeds a byte range of a CHD image into a digest the caller has initialised and will finish.
// Offsets count 2352-byte sectors for disc_raw and 2048-byte user data otherwise. After a failure
// the digest holds only part of the range and has to be discarded.
bool chd_range(const fs::path& image, ModPatchTarget target, uint64_t offset, uint64_t length,
               PsxSha256Context& ctx, std::string* error) {
    PS1::ISOReader reader;
    if (!reader.Open(image.string())) return fail(error, "cannot open stock CHD range: " + image.string());
    const bool raw = target == ModPatchTarget::disc_raw;
    const uint64_t size = raw ? 2352 : 2048;
    uint8_t sector[2352];
    while (length > 0) {
        const uint64_t lba = offset / size;
        // Tested on the 64-bit value, before the sector number is narrowed to 32 bits for the
        // reader.
        if (lba >= reader.GetSectorCount()) return fail(error, "overlay expected range exceeds stock CHD");
        const bool read = raw ? reader.ReadRawSector(uint32_t(lba), sector) : reader.ReadSector(uint32_t(lba), sector);
        if (!read) return fail(error, "cannot decode stock CHD overlay range");
        // The first and last sectors may be used in part. User offset 5000 with length 3000 takes
        // 1144 bytes from position 904 of sector 2, then 1856 bytes from the start of sector 3.
        const uint64_t within = offset % size, n = std::min(length, size - within);
        psx_sha256_update(&ctx, sector + within, n);
        offset += n;
        length -= n;
    }
    return true;
}

// Removes a path, ignoring errors.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Blocks until the decoder has exited, and treats any nonzero exit code as failure.
bool run_decoder(const fs::path& decoder, const std::vector<std::string>& arguments, std::string* error) {
    platform::ChildSpec spec;
    spec.argv.push_back(decoder.string());
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    spec.env = platform::environment_with({}, {});
    const platform::StartedChild child = platform::start_child(spec);
    if (child.pid < 0) return fail(error, "cannot start trusted xdelta3 decoder (" + child.error + ")");
    // The decoder's own output is drained so it never blocks on a full pipe.
    char buffer[4096];
    while (::read(child.output_fd, buffer, sizeof buffer) > 0) {
    }
    ::close(child.output_fd);
    // Waits only after the output has been read, since waiting first could deadlock with a child
    // stuck on a full pipe.
    const int code = platform::wait_child(child.pid);
    if (code != 0)
        return fail(error, "trusted xdelta3 decoder failed with exit code " +
                               std::to_string(code < 0 ? 1u : unsigned(code)));
    return true;
}

}  // namespace

// Resolves a CUE sheet to the file named by its first usable FILE line; an image with another
// extension is returned as it is. An empty path signals failure.
fs::path raw_image_path(const fs::path& image, std::string* error) {
    if (platform::text_lower(image.extension().string()) != ".cue") return image;
    std::string text, message;
    if (!platform::read_input_file(image.string(), 1 << 20, text, message)) {
        fail(error, "cannot open disc CUE: " + image.string());
        return {};
    }
    size_t start = 0;
    // The comparison includes the text's end so a last line without a newline is handled; start
    // then moves past the end and stops the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t i = line.find_first_not_of(" \t");
        // Blank lines and those with fewer than four characters after the indent cannot hold the
        // keyword.
        if (i == std::string::npos || line.size() - i < 4) continue;
        std::string keyword = line.substr(i, 4);
        for (char& c : keyword) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (keyword != "FILE") continue;
        i = line.find_first_not_of(" \t", i + 4);
        if (i == std::string::npos) continue;
        std::string name;
        // Quotes allow blanks in the name, while a bare name ends at the first blank. FILE "my
        // game.bin" BINARY gives my game.bin; a line with no closing quote is skipped and the
        // search goes on.
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) continue;
            name = line.substr(i + 1, close - i - 1);
        } else {
            const size_t stop = line.find_first_of(" \t", i);
            name = line.substr(i, stop == std::string::npos ? std::string::npos : stop - i);
        }
        // The name is relative to the CUE's folder, though an absolute name replaces that folder
        // when joined. Normalising works on the text alone and does not touch the disk.
        return (image.parent_path() / name).lexically_normal();
    }
    fail(error, "disc CUE has no source file: " + image.string());
    return {};
}

// Digests a range given in the target's own coordinates, whatever the container. hex_digest is
// written only on success, and a zero length yields the digest of empty input.
bool sha256_disc_range(const fs::path& image, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& hex_digest, std::string* error) {
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    // CHD data is compressed, so byte positions in the file mean nothing and sectors must come
    // through the reader; other images are read directly.
    if (platform::text_lower(image.extension().string()) == ".chd") {
        if (!chd_range(image, target, offset, length, ctx, error)) return false;
    } else {
        const fs::path data = raw_image_path(image, error);
        if (data.empty()) return false;
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::open_input_file(data.string()), std::fclose);
        if (!file) return fail(error, "cannot open stock image range: " + data.string());
        if (fseeko(file.get(), 0, SEEK_END) != 0) return fail(error, "cannot size stock image: " + data.string());
        const off_t end = ftello(file.get());
        if (end < 0) return fail(error, "cannot size stock image: " + data.string());
        const uint64_t file_size = uint64_t(end);
        bool raw = false;
        if (target == ModPatchTarget::disc_user && !PS1::ISOReader::FirstFileIsRaw(image.string(), &raw))
            return fail(error, "cannot determine stock image sector geometry: " + image.string());
        // Only user offsets into a raw image need translating; in the remaining cases the offset
        // is already the file position.
        const bool user_in_raw = target == ModPatchTarget::disc_user && raw;
        uint8_t buffer[2048];
        while (length > 0) {
            uint64_t position = offset, n = std::min<uint64_t>(length, sizeof buffer);
            if (user_in_raw) {
                // The user data of a Mode 2 Form 1 sector starts 24 bytes into its 2,352.
                position = offset / 2048 * 2352 + 24 + offset % 2048;
                // Stops at the end of this sector's user data, so the bytes between two sectors'
                // data are not hashed. User offset 5000 maps to 2 * 2352 + 24 + 904 = 5632, with
                // at most 1144 bytes taken.
                n = std::min<uint64_t>(length, 2048 - offset % 2048);
            }
            // Compares by subtraction, after checking position, so a huge offset cannot wrap the
            // sum and pass.
            if (position > file_size || file_size - position < n)
                return fail(error, "overlay expected range exceeds stock image");
            if (fseeko(file.get(), off_t(position), SEEK_SET) != 0 || std::fread(buffer, 1, n, file.get()) != n)
                return fail(error, "cannot read stock image overlay range");
            psx_sha256_update(&ctx, buffer, n);
            offset += n;
            length -= n;
        }
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    hex_digest = platform::text_hex(digest, sizeof digest);
    return true;
}

// The counter records attempts, including those that fail, but not calls with an empty path. The
// timing scope is marked ok only when a digest was produced.
bool measured_disc_digest(const fs::path& image, std::string& hex_digest, std::string* error) {
    HostLaunchTimingScope scope(kLaunchDiscHash, nullptr, nullptr);
    if (!image.empty()) psx_mod_counter_add("startup.disc_hash", 1);
    const bool ok = disc_content_sha256(image, hex_digest, error);
    if (ok) scope.set_ok();
    return ok;
}

// Tries the environment value, then a file next to the mods folder, then PATH. The environment
// value is returned without checking that it exists, so callers must test the result.
fs::path xdelta3_decoder_path(const fs::path& mods_root, const char* environment_value) {
    if (environment_value && *environment_value) return environment_value;
    // For a mods folder of /games/mods this is /games/xdelta3.
    const fs::path beside = mods_root.parent_path() / "xdelta3";
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        // Empty PATH entries are skipped, not read as the current directory. This also covers an
        // unset PATH, where the loop runs once on empty text.
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(folder) / "xdelta3";
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // Nothing was found, so the preferred location is returned for the caller to name in its
    // error.
    return beside;
}

// Success with an empty out_image means the plan has no derived disc. Only the first derived disc
// in the plan is built, and out_image is filled only once the final file is in place.
bool materialize_derived_disc(RuntimeMods& runtime, const ModResolution& plan, fs::path& out_image,
                              std::string* error) {
    out_image.clear();
    if (plan.derived_discs.empty()) return true;
    const ModResolution::DerivedDisc& d = plan.derived_discs.front();
    std::string patch_digest;
    // Runs before the cache lookup, so a changed patch file fails even when a finished image is
    // already cached.
    if (!disc_content_sha256(d.patch, patch_digest, nullptr) || patch_digest != d.patch_sha256)
        return fail(error, d.package_id + ": derived-disc patch checksum failed");
    const fs::path cache = runtime.manager.root / "cache";
    // The plan's fingerprint is the file name, so plans with different fingerprints do not share
    // an image.
    const fs::path cached = cache / (plan.fingerprint + ".bin");
    std::error_code ec;
    // A cached image is trusted by its size: it was verified before it got its name.
    if (fs::is_regular_file(cached, ec) && fs::file_size(cached, ec) == d.output_size && !ec) {
        out_image = cached;
        return true;
    }
    fs::create_directories(cache, ec);
    if (ec) return fail(error, "cannot create derived-disc cache: " + ec.message());
    const fs::path decoder = xdelta3_decoder_path(runtime.manager.root, std::getenv("KESTRIVEL_XDELTA3"));
    if (!fs::is_regular_file(decoder, ec))
        return fail(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    const fs::path source = raw_image_path(runtime.launch_disc_path, error);
    if (source.empty()) return false;
    // The process id keeps two processes building the same plan from writing to one file. A
    // leftover from an earlier process with the same id is removed next.
    const fs::path temp = cache / (plan.fingerprint + ".tmp." + std::to_string(::getpid()));
    remove_quietly(temp);
    platform::log_raw_stdout("kestrivel: building derived disc for %s...\n", d.package_id.c_str());
    // In xdelta3, -d decodes, -s names the source, -f allows overwriting and -n turns off its own
    // checksum, which leaves the size and digest tests below to judge the output.
    if (!run_decoder(decoder, {"-f", "-n", "-d", "-s", source.string(), d.patch.string(), temp.string()}, error)) {
        remove_quietly(temp);
        return false;
    }
    // The size test comes first because it is cheap, while the digest has to read the whole image.
    if (!fs::is_regular_file(temp, ec) || fs::file_size(temp, ec) != d.output_size || ec) {
        remove_quietly(temp);
        return fail(error, d.package_id + ": derived disc has the wrong output size");
    }
    std::string output_digest;
    if (!disc_content_sha256(temp, output_digest, nullptr) || output_digest != d.output_sha256) {
        remove_quietly(temp);
        return fail(error, d.package_id + ": derived disc checksum failed");
    }
    // Both names are in one folder, so the rename publishes a complete file in one step and a
    // partly written image never appears under the cached name.
    fs::rename(temp, cached, ec);
    if (ec) {
        // Something at the destination may block the rename, such as an empty folder of that name;
        // it is removed and the rename tried once more.
        remove_quietly(cached);
        ec.clear();
        fs::rename(temp, cached, ec);
        if (ec) {
            remove_quietly(temp);
            return fail(error, "cannot publish derived-disc cache: " + ec.message());
        }
    }
    platform::log_raw_stdout("kestrivel: cached derived disc %s\n", cached.c_str());
    out_image = cached;
    return true;
}

// Quotes an argument by the rules Windows programs commonly use to split a command line.
// Backslashes are special there only before a quote, so they are counted and written once the next
// character is known.
std::wstring quote_windows_argument(const std::wstring& argument) {
    if (argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n + 1, the last one escaping the quote itself;
        // before other characters they stay as they were.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

}  // namespace KestrivelV4
