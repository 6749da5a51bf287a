// Draw queries, replacement images for both pack kinds, and composition.
#include <stb_image_write.h>

#include <algorithm>
#include <regex>

#include "hd_textures_fixture.h"
#include "image_fixtures.h"
#include "render/duckstation_texture_pack_internal.h"
#include "render/gpu_hd_textures_internal.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "render/opengl_hooks.h"

namespace fs = std::filesystem;
using namespace hdfix;

namespace {

using Acquire = HdTexturesFixture;

// The assertion ends only this helper when the write fails, and the calling test goes on. rgba
// must hold w * h * 4 bytes, since rows are read w * 4 bytes apart.
void write_rgba_png(const fs::path& file, int w, int h, const std::vector<uint8_t>& rgba) {
    ASSERT_TRUE(stbi_write_png(file.c_str(), w, h, 4, rgba.data(), w * 4));
}

// Acquires until the pack has decoded the image; 0 when it never does.
int acquire_ready(int texpage, const int32_t limits[4], GpuHdTextureImage* image, int semi = 0) {
    // got lives outside the lambda so that the last poll's answer survives wait_until, whose own
    // result is not used. The palette is fixed at (0, 480) and no texture window is set.
    int got = 0;
    wait_until([&] {
        got = gpu_hd_textures_acquire_draw(texpage, 0, 480, limits, 0, semi, image);
        if (!got) return false;
        return true;
    });
    return got;
}

// Texpage 0x1A has 10 in its low four bits, giving x = 10 * 64 = 640 words, and bit 4 set, giving
// y = 256. Window mask 31 covers the U bits from 8 upwards, so a draw over U 20 to 200 wraps onto
// texels 0 to 7. The V mask is zero, so 40 and 41 pass unchanged.
TEST(HdQuery, TextureWindowDepthAndBounds) {
    gr_set_backend(0);
    gpu_init();
    HdTextureDrawQuery q;
    const int32_t wide[4] = {20, 40, 200, 41};
    ASSERT_TRUE(gpu_hd_textures::build_query(0x1A, 0, 480, wide, 31u, &q));
    EXPECT_EQ(q.u_min, 0);
    EXPECT_EQ(q.u_max, 7) << "mask 31 keeps U AND 7";
    EXPECT_EQ(q.v_min, 40);
    EXPECT_EQ(q.v_max, 41);
    EXPECT_EQ(q.page_x, 640);
    EXPECT_EQ(q.page_y, 256);
    EXPECT_EQ(q.depth, 0);
    // Limits are ordered u min, v min, u max, v max. These three are refused for a reversed U
    // range, a negative U, and a U past 255.
    const int32_t bad[][4] = {{10, 0, 9, 0}, {-1, 0, 4, 4}, {0, 0, 256, 4}};
    for (const auto& b : bad) EXPECT_FALSE(gpu_hd_textures::build_query(0x0A, 0, 480, b, 0, &q));
    const int32_t ok[4] = {0, 0, 4, 4};
    // The shift binds before the OR, so this is page 0x0A with both depth bits set.
    EXPECT_FALSE(gpu_hd_textures::build_query(0x0A | 3 << 7, 0, 480, ok, 0, &q)) << "depth 3";
}

// Runs the same draw against a pack keyed by texture and palette hash (mode 1) and one whose file
// name carries a fixed palette value (mode 5). In both, the placement must follow the upload
// rectangle and not the draw's limits.
TEST_F(Acquire, CrcKeyedImagePlacementAndModes) {
    // The texture uploaded two words left of the page: the draw's first word is word 3 of the upload.
    const auto words = texture_words();
    struct Case {
        bool index_image;
        int mode;
    } cases[] = {{false, 1}, {true, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const fs::path pack = dir / (c.index_image ? "i-texture-replacements" : "p-texture-replacements");
        fs::create_directories(pack);
        // The palette has to be in VRAM before the file name is built, because the palette hash
        // below is read from there.
        upload(0, 480, 16, 1, std::vector<uint16_t>(16, 0x1234));
        const uint32_t crc = hd_texture_crc32_words_le(words.data(), words.size());
        // An index image uses kHdTextureIndexClut in place of a palette hash, so its name does not
        // depend on the colours uploaded above.
        const uint32_t clut = c.index_image ? kHdTextureIndexClut : hd_texture_hash_clut(vram(), 1024 * 512, 0, 480, 0);
        texfix::write_png(pack / texfix::key_name(crc, clut), 256, 256);
        ASSERT_EQ(configure(pack, 1, 0), 1);
        upload(638, 0, 16, 64, words);
        // At four texels per word, U 6 lies in word 1 of the page, which is VRAM column 641.
        // Counted from the upload's column 638, that is word 3.
        const int32_t limits[4] = {6, 0, 40, 10};
        GpuHdTextureImage image;
        ASSERT_EQ(acquire_ready(0x0A, limits, &image), 1);
        EXPECT_EQ(image.mode, c.mode);
        // The upload starts two words left of page column 640, and 2 * 4 texels gives -8. Its 16
        // words make the 64 texel width checked below; the source rectangle stays in guest texels
        // while width counts image pixels.
        EXPECT_EQ(image.source[0], -8.0f);
        EXPECT_EQ(image.source[1], 0.0f);
        EXPECT_EQ(image.source[2], 64.0f);
        EXPECT_EQ(image.source[3], 64.0f);
        EXPECT_EQ(image.width, 256);
        EXPECT_EQ(image.stride, 1024);
        EXPECT_NE(image.rgba, nullptr);
        // The cast widens the CRC before the shift; shifting a 32-bit value by 32 would be
        // undefined.
        EXPECT_EQ(image.key, uint64_t(crc) << 32 | clut);
        EXPECT_EQ(image.generation, gpu_hd_textures_generation());
        gpu_hd_textures_release_image(&image);
        EXPECT_EQ(image.owner, nullptr);
        GpuHdTexturesDiag d;
        gpu_hd_textures_get_diag(&d);
        // The counts are only checked to be above zero, because acquire_ready may ask several
        // times before the image is decoded.
        EXPECT_GT(d.matched_draws, 0u);
        EXPECT_GT(d.ready_draws, 0u);
    }
}

TEST_F(Acquire, DumpedTextureReplacesTheDrawAsDuckStationPart) {
    // The dump of the guest texture, put back as a replacement: once plain, once semi-transparent.
    const fs::path pack = dir / "pack";
    // The last two arguments switch replacement and dumping, so this first pass only writes the
    // guest texture out.
    ASSERT_EQ(configure(pack, 0, 1), 1);
    upload_texture();
    draw_sprite();
    gpu_hd_textures_set_dump_enabled(0);
    std::vector<fs::path> dumps;
    for (const auto& e : fs::directory_iterator(pack / "dumps")) dumps.push_back(e.path());
    // One sprite must give exactly one dump, since the key for both rounds below is parsed from
    // that single name.
    ASSERT_EQ(dumps.size(), 1u);
    DuckTextureKey key;
    ASSERT_EQ(duck_texture_parse_name(dumps[0].stem().c_str(), &key), 1);

    for (int semi : {0, 1}) {
        SCOPED_TRACE(semi);
        // The flag is part of the key and so of the file name. The folder is emptied each round,
        // leaving just the variant that the draw's semi argument should select, reported as mode 2
        // or 3.
        key.semi_transparent = uint8_t(semi);
        char name[256];
        ASSERT_GT(duck_texture_format_name(&key, name, sizeof name), 0);
        fs::remove_all(pack / "replacements");
        fs::create_directories(pack / "replacements");
        texfix::write_png(pack / "replacements" / (std::string(name) + ".png"), 128, 128);
        ASSERT_EQ(configure(pack, 1, 0), 1);
        upload_texture();
        const int32_t limits[4] = {0, 0, 63, 63};
        GpuHdTextureImage image;
        ASSERT_EQ(acquire_ready(0x0A, limits, &image, semi), 1);
        EXPECT_EQ(image.mode, semi ? 3 : 2);
        EXPECT_EQ(image.width, 128);
        // 128 pixels cover 64 guest texels here, a scale of 2.
        EXPECT_EQ(image.source[2], 64.0f);
        gpu_hd_textures_release_image(&image);

        // The renderer's cache still holds it: no pixels are handed out.
        const PsxGlRendererHooks saved = g_gl_renderer_hooks;
        // The stub ignores both keys and reports a 128x128 image as cached whatever is asked.
        g_gl_renderer_hooks.hd_texture_cached = [](uint64_t, uint64_t, int* w, int* h) {
            *w = 128;
            *h = 128;
            return 1;
        };
        ASSERT_EQ(gpu_hd_textures_acquire_gl_draw(0x0A, 0, 480, limits, 0, semi, &image), 1);
        g_gl_renderer_hooks = saved;
        EXPECT_EQ(image.rgba, nullptr);
        // The stride still describes the cached image, 128 * 4 bytes, although the pixel pointer
        // is null.
        EXPECT_EQ(image.stride, 512);
        gpu_hd_textures_release_image(&image);
    }

    // Replacements off, dumping on: the draw is offered for dumping only.
    ASSERT_EQ(configure(pack, 0, 1), 1);
    upload_texture();
    const int32_t limits[4] = {0, 0, 63, 63};
    GpuHdTextureImage image;
    // Called directly, because acquire_ready would keep polling until its timeout when 0 is the
    // expected answer.
    EXPECT_EQ(gpu_hd_textures_acquire_draw(0x0A, 0, 480, limits, 0, 0, &image), 0);
}

// Composition against a DuckStation-format pack of test-made C16 images.
struct Compose : ::testing::Test {
    testsupport::TempDir dir;
    // Members are destroyed in reverse order, so the session goes before the temporary folder that
    // its pack was opened from.
    gpu_hd_textures::Session session;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0x7FFF);

    // Writes an image standing for a 16x16 texel texture, so w / 16 is its scale. The hash is an
    // arbitrary identity that key_of later looks up. The tests add their files before open()
    // creates the pack from the folder.
    uint64_t add(uint64_t hash, int w, int h, const std::vector<uint8_t>& rgba) {
        DuckTextureKey k{};
        k.format = 2;
        k.texture_hash = hash;
        k.source_width = 16;
        k.source_height = 16;
        k.texel_width = 16;
        k.texel_height = 16;
        char name[256];
        duck_texture_format_name(&k, name, sizeof name);
        fs::create_directories(dir / "replacements");
        write_rgba_png(dir / "replacements" / (std::string(name) + ".png"), w, h, rgba);
        return hash;
    }
    void open() {
        char error[256];
        ASSERT_EQ(duck_texture_pack_create(dir.path().c_str(), &session.duck, error, sizeof error), 1) << error;
    }
    // Image keys are entry indices plus one, which leaves 0 free to mean that no entry has this
    // hash.
    uint64_t key_of(uint64_t hash) {
        for (size_t i = 0; i < session.duck->entries.size(); ++i)
            if (session.duck->entries[i].key.texture_hash == hash) return i + 1;
        return 0;
    }
    bool ready(uint64_t key) {
        // The decode is requested again on each poll, and pixels that arrive are released at once,
        // so the wait itself holds on to none.
        return wait_until([&] {
            duck_texture_pack_request_decode(session.duck, key);
            DuckTexturePixels px{};
            if (duck_texture_pack_acquire_decoded(session.duck, key, &px) != 1) return false;
            duck_texture_pixels_release(&px);
            return true;
        });
    }
    HdTextureDrawQuery query(int u_count, int v_count) {
        HdTextureDrawQuery q{};
        q.depth = 2;
        // The limits are inclusive: 256 texels become 255, the largest value that fits. A count of
        // 0 would wrap to 255 as well.
        q.u_max = uint8_t(u_count - 1);
        q.v_max = uint8_t(v_count - 1);
        q.vram = vram.data();
        q.vram_words = vram.size();
        return q;
    }
    // span is how many texels the whole image covers, while w is how many columns this part
    // supplies. A 64 pixel image has scale 4 with span 16 and scale 64 with span 1.
    static DuckTextureMatch part(uint64_t key, int u, int w, int span = 16) {
        DuckTextureMatch m{};
        m.image_key = key;
        m.u_origin = u;
        m.texel_width = uint16_t(span);
        m.texel_height = uint16_t(span);
        m.u_start = u;
        m.u_count = uint16_t(w);
        m.v_count = 16;
        return m;
    }
};

std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = a;
    return rgba;
}

TEST_F(Compose, ScaleAndSemiTransparentClasses) {
    const uint64_t a = add(1, 64, 64, solid(64, 64, 0, 0, 0, 243));
    const uint64_t b = add(2, 64, 64, solid(64, 64, 0, 0, 0, 200));
    open();
    const uint64_t ka = key_of(a), kb = key_of(b);
    ASSERT_TRUE(ready(ka) && ready(kb));
    // The two parts sit side by side and fill the 32 texel query, so at scale 4 the result is 32 *
    // 4 = 128 by 16 * 4 = 64 pixels.
    DuckTextureMatch parts[2] = {part(ka, 0, 16), part(kb, 16, 16)};
    parts[0].key.semi_transparent = parts[1].key.semi_transparent = 1;
    const auto q = query(32, 16);
    const auto c = gpu_hd_textures::compose(session, q, parts, 2);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->width, 128u) << "scale 4";
    EXPECT_EQ(c->height, 64u);
    // Bit i of the mask stands for parts[i], so 3 means that both were drawn.
    EXPECT_EQ(c->part_mask, 3u);
    EXPECT_NE(c->cache_key >> 63, 0u);
    // Row 10, column 10 lies in the first part, which fills columns 0 to 63; column 100 below lies
    // in the second.
    const uint8_t* left = c->rgba.data() + (10 * 128 + 10) * 4;
    const uint8_t* right = c->rgba.data() + (10 * 128 + 100) * 4;
    EXPECT_EQ(left[3], 0) << "alpha 243 black is transparent";
    EXPECT_EQ(right[3], 128) << "alpha 200 is semi-transparent";
    EXPECT_EQ(session.counters.composition_builds, 1u);
    // Comparing the shared pointers proves that the same object came back, not an equal rebuild.
    EXPECT_EQ(gpu_hd_textures::compose(session, q, parts, 2), c) << "the full composition is reused";
    EXPECT_EQ(session.counters.composition_hits, 1u);

    DuckTextureMatch tiny = part(ka, 0, 16, 1);  // scale 64 over 256 texels
    // 256 texels at scale 64 would need 16384 pixels, so no composition is returned.
    EXPECT_FALSE(gpu_hd_textures::compose(session, query(256, 16), &tiny, 1)) << "wider than 8192";
}

// A composition may be built while one part is still undecoded. It then holds just the ready
// parts, and a later call must build a fuller one.
TEST_F(Compose, PartialMaskThenFull) {
    const uint64_t small = add(1, 16, 16, solid(16, 16, 255, 0, 0, 255));
    fs::create_directories(dir / "replacements");
    DuckTextureKey k{};
    k.format = 2;
    k.texture_hash = 2;
    k.source_width = k.source_height = k.texel_width = k.texel_height = 16;
    char name[256];
    duck_texture_format_name(&k, name, sizeof name);
    testsupport::write_file(dir / "replacements" / (std::string(name) + ".png"), texfix::large_png());
    open();
    // The budget is raised before any decode is requested, so that the large image and the small
    // one can be held together.
    duck_texture_pack_set_decode_budget(session.duck, 1ull << 30);  // room for both images
    const uint64_t ks = key_of(small), kl = key_of(2);
    ASSERT_TRUE(ready(ks));
    DuckTextureMatch parts[2] = {part(ks, 0, 16), part(kl, 16, 16, 256)};
    parts[1].texel_height = 256;
    const auto q = query(32, 16);
    const auto first = gpu_hd_textures::compose(session, q, parts, 2);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->part_mask, 1u) << "the large part is still decoding";
    ASSERT_TRUE(ready(kl));
    const auto full = gpu_hd_textures::compose(session, q, parts, 2);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->part_mask, 3u);
    // Distinct keys keep a cache from serving the partial picture in place of the full one.
    EXPECT_NE(full->cache_key, first->cache_key);
}

TEST_F(Compose, LeastRecentlyUsedIsEvicted) {
    const uint64_t a = add(1, 16, 16, solid(16, 16, 255, 255, 255, 255));
    open();
    const uint64_t ka = key_of(a);
    ASSERT_TRUE(ready(ka));
    std::shared_ptr<gpu_hd_textures::Composition> first;
    // One more than the 256 compositions the session keeps. None is requested twice, so the one
    // from i = 0 is the least recently used when the last is added.
    for (int i = 0; i < 257; ++i) {
        DuckTextureMatch p = part(ka, 0, 16);
        p.u_origin = -i;  // a distinct placement makes a distinct key
        auto c = gpu_hd_textures::compose(session, query(16, 16), &p, 1);
        ASSERT_TRUE(c);
        // Holding this reference keeps the evicted object alive, so its address cannot be reused
        // by a later composition and confuse the pointer comparison below.
        if (i == 0) first = c;
    }
    EXPECT_EQ(session.compositions.size(), 256u);
    EXPECT_TRUE(std::none_of(session.compositions.begin(), session.compositions.end(),
                             [&](const auto& c) { return c == first; }));
}

}  // namespace
