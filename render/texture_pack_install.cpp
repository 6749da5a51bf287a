// The installation check of a texture pack: find the game's pack folder under the chosen folder,
// open it, and validate the name, size, decodability and scale of every replacement image.
#include "render/texture_pack_install.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "config/toml_readers.h"
#include "platform/input_file.h"
#include "platform/path_utf8.h"
#include "render/duckstation_texture_pack.h"
#include "render/texture_image_decode.h"

namespace fs = std::filesystem;

namespace texture_pack_install {

// Null gives an empty string. "slus_012.34" and "SLUS-01234" both become SLUS01234, so punctuation
// and case do not matter in a comparison. The cast to unsigned char is needed because isalnum and
// toupper are undefined for most negative values.
std::string normalized(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c)) out.push_back(char(std::toupper(c)));
    }
    return out;
}

namespace {

constexpr uint64_t kScanLimit = 4096;
constexpr int kMaxDepth = 3;
constexpr uint64_t kMaxImages = 65536;
constexpr uint64_t kMaxImageBytes = 67108864;
constexpr uint64_t kMaxTotalBytes = 4294967296ull;

// Its text ends up in the caller's message after "Not installed - "; validate returns 0 without
// throwing when there is simply nothing installed.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool is_pack_folder(const fs::path& folder, const std::string& game) {
    if (!fs::is_directory(folder / "replacements")) return false;
    const fs::path manifest = folder / "texture-pack.toml";
    // A manifest, when present, decides alone: a matching folder name does not rescue a pack whose
    // game_ids lack the game. An exception from reading it passes through find_pack and ends the
    // whole check, even if another folder would match.
    if (fs::is_regular_file(manifest)) {
        const toml::value doc = KestrivelV4::parse_toml_file(manifest);
        const auto ids = toml::find<std::vector<std::string>>(doc, "game_ids");
        for (const std::string& id : ids)
            if (normalized(id.c_str()) == game) return true;
        return false;
    }
    fs::path named = folder;
    if (!named.has_filename()) named = named.parent_path();
    return normalized(psx_path::utf8(named.filename()).c_str()) == game;
}

fs::path find_pack(const fs::path& chosen, const std::string& game, const char* game_id) {
    if (is_pack_folder(chosen, game)) return chosen;
    std::vector<fs::path> found;
    uint64_t seen = 0;
    for (auto it = fs::recursive_directory_iterator(chosen); it != fs::recursive_directory_iterator(); ++it) {
        if (++seen > kScanLimit) throw Failure("Folder scan limit reached; select the pack folder itself.");
        const fs::directory_entry& e = *it;
        if (e.is_symlink()) {
            it.disable_recursion_pending();
            continue;
        }
        if (!e.is_directory()) continue;
        const std::string name = e.path().filename().string();
        // Depth is 0 for direct children, so folders down to four levels below chosen are tested.
        // Staying out of the image folders keeps their files from using up the scan limit, which
        // counts files as well as folders.
        if (it.depth() > kMaxDepth || name == "replacements" || name == "dumps") {
            it.disable_recursion_pending();
            continue;
        }
        // The walk still goes on inside a match, so a second pack nested in it counts as another
        // candidate.
        if (is_pack_folder(e.path(), game)) found.push_back(e.path());
    }
    if (found.empty())
        throw Failure(std::string("Incompatible or unidentified pack: no target for ") + (game_id ? game_id : "") +
                      ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
    if (found.size() > 1) throw Failure("Several compatible packs found; select the desired pack folder.");
    return found.front();
}

// Opens the pack and closes it again; its replacement count, or a failure naming what is wrong.
uint64_t open_pack(const fs::path& pack_folder) {
    DuckTexturePack* pack = nullptr;
    char error[1024] = "";
    if (!duck_texture_pack_create(pack_folder.c_str(), &pack, error, sizeof error)) throw Failure(error);
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(pack, &info);
    // The text is copied and the counts are read before the destroy call, so nothing below touches
    // the pack once it is gone. Destroying before the throw keeps a rejected pack from leaking.
    const std::string diagnostic = info.diagnostic ? info.diagnostic : "";
    const uint64_t ambiguous = info.ambiguous_count, count = info.replacement_count;
    duck_texture_pack_destroy(pack);
    if (ambiguous || !diagnostic.empty()) throw Failure(diagnostic.empty() ? "Ambiguous replacement names." : diagnostic);
    return count;
}

// Walks everything below replacements and throws at the first bad image. Files without an image
// extension are passed over and not counted, but a linked entry of any kind fails the whole pack.
uint64_t validate_images(const fs::path& pack_folder) {
    uint64_t count = 0, total = 0;
    for (auto it = fs::recursive_directory_iterator(pack_folder / "replacements");
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::directory_entry& e = *it;
        if (e.is_symlink()) throw Failure("Linked replacement files are not supported.");
        if (!e.is_regular_file() || !duck_texture_names::image_extension(e.path().filename().string())) continue;
        const std::string name = psx_path::utf8(e.path().filename());
        DuckTextureKey key{};
        if (!duck_texture_parse_name(name.c_str(), &key)) throw Failure("Invalid replacement filename: " + name);
        const uint64_t size = e.file_size();
        total += size;
        ++count;
        // The size comes from the directory entry, so these limits stop the check before the file
        // at hand is read. total adds up encoded bytes, at most 4 GiB over all images.
        if (size == 0 || size > kMaxImageBytes || total > kMaxTotalBytes || count > kMaxImages)
            throw Failure("Replacement image exceeds installer limits.");
        std::string bytes, error;
        if (!platform::read_input_file(e.path().string(), kMaxImageBytes, bytes, error))
            throw Failure("Invalid image " + name + ": " + error);
        DecodedTextureImage image;
        if (!texture_image_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kMaxImageBytes, image,
                                  error))
            throw Failure("Invalid image " + name + ": " + error);
        const uint32_t w = uint32_t(image.width), h = uint32_t(image.height);
        // Both sides must be the same whole multiple of the size parsed from the file name. For a
        // 64 x 32 key, 256 x 128 passes with scale 4, 256 x 64 fails as 4 against 2, and 100 x 50
        // fails on the remainder. The zero tests come first because the remainders would otherwise
        // divide by zero.
        if (!key.texel_width || !key.texel_height || w % key.texel_width || h % key.texel_height ||
            w / key.texel_width != h / key.texel_height || w / key.texel_width < 1)
            throw Failure("Replacement image has an incompatible scale: " + name);
    }
    return count;
}

int validate(const char* folder, const char* game_id, char* resolved, size_t resolved_size, std::string& message) {
    if (!folder || !*folder) {
        message = "No texture pack installed";
        return 0;
    }
    fs::path chosen(folder);
    if (!fs::is_directory(chosen)) {
        message = "No texture pack installed - selected folder is missing.";
        return 0;
    }
    // A trailing slash makes filename() empty, so it is stripped first: packs/A/replacements/
    // becomes packs/A/replacements and then packs/A.
    if (!chosen.has_filename()) chosen = chosen.parent_path();
    if (chosen.filename() == "replacements") chosen = chosen.parent_path();
    const std::string game = normalized(game_id);
    const fs::path pack_folder = find_pack(chosen, game, game_id);
    const uint64_t replacements = open_pack(pack_folder);
    const uint64_t images = validate_images(pack_folder);
    if (!images) {
        message = "No texture pack installed";
        return 0;
    }
    if (images != replacements)
        throw Failure("Incomplete or aliased pack: replacement/image counts differ.");
    const std::string absolute = psx_path::utf8(fs::absolute(pack_folder));
    // A path cut short would name another folder, so it is refused; the extra byte is for the
    // terminator. A null resolved also fails here, so success needs a buffer.
    if (!resolved || resolved_size < absolute.size() + 1) throw Failure("Selected path is too long.");
    std::snprintf(resolved, resolved_size, "%s", absolute.c_str());
    message = "Installed - " + std::to_string(images) + " validated images; target " + (game_id ? game_id : "") +
              ". Asset coverage depends on the pack.";
    return 1;
}

}  // namespace
}  // namespace texture_pack_install

int gpu_hd_textures_validate_install(const char* folder, const char* game_id, char* resolved, size_t resolved_size,
                                     char* message, size_t message_size) {
    if (resolved && resolved_size) resolved[0] = '\0';
    std::string text;
    int ok = 0;
    try {
        ok = texture_pack_install::validate(folder, game_id, resolved, resolved_size, text);
    } catch (const std::exception& e) {
        // resolved is filled before the success message is built, so an exception in between would
        // otherwise leave a path beside a result of 0.
        if (resolved && resolved_size) resolved[0] = '\0';
        text = std::string("Not installed - ") + e.what();
        ok = 0;
    }
    if (message && message_size) std::snprintf(message, message_size, "%s", text.c_str());
    return ok;
}
