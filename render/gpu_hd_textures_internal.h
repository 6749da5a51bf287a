// The texture-replacement session record shared by the session, its VRAM hooks, draw acquisition
// and composition.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "render/duckstation_texture_pack.h"
#include "render/hd_texture_pack.h"
#include "render/texture_replacement.h"

namespace gpu_hd_textures {

inline constexpr uint64_t kVramWords = 1024ull * 512ull;

// One composed replacement image (see gpu_hd_textures_compose.cpp).
struct Composition {
    std::vector<uint64_t> key_words;
    uint64_t cache_key = 0;
    uint64_t part_mask = 0;
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
    int32_t u_origin = 0, v_origin = 0, u_span = 0, v_span = 0;
    uint64_t last_use = 0;
};

struct Session {
    std::string root;
    HdTexturePack* hd = nullptr;
    DuckTexturePack* duck = nullptr;
    bool replacements = false;
    bool dump = false;
    bool dump_failed = false;
    bool copy_in_progress = false;
    std::list<std::shared_ptr<Composition>> compositions;
    uint64_t composition_bytes = 0;
    uint64_t use_clock = 0;
    std::string diag_text;
    std::list<std::string> diag_history;
    std::vector<uint64_t> remembered_uploads;
    GpuHdTexturesDiag counters{};

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();
};

// The open session or null.
Session* current();
uint16_t* native_vram();
bool dumps_suppressed();
uint64_t generation();

// Every reset of tracking: renderer cache, compositions, copy flag, both packs.
void reset_all_tracking(Session& s);
// Drops every cached composition.
void clear_compositions(Session& s);

// Keeps a draw's pixels alive until the renderer releases the image.
struct ImageHolder {
    HdTexturePixels hd{};
    DuckTexturePixels duck{};
    std::shared_ptr<Composition> composition;
};

// The query of a textured draw; false when none can be built.
bool build_query(int texpage, int clut_x, int clut_y, const int32_t* limits, uint32_t window, HdTextureDrawQuery* q);

// Composes the parts of a DuckStation-format draw; null when no composition results.
std::shared_ptr<Composition> compose(Session& s, const HdTextureDrawQuery& query, const DuckTextureMatch* parts,
                                     uint64_t count);

}  // namespace gpu_hd_textures
