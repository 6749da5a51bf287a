// Texture dumping: usages recorded on sources, named RGBA images, and the PNG files the worker
// writes into the dumps folder.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "duck_fixtures.h"
#include "platform/png.h"
#include "render/texture_image_decode.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Sixteen upper-case digits, zero-padded, the form hashes take in dump file names: 0xAB gives
// "00000000000000AB". The array's 17th character is the terminator.
std::string hex(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIX64, v);
    return text;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A decoding error is reported with EXPECT, so it fails the test without stopping it, and the
// image is returned in whatever state the decoder left it.
DecodedTextureImage load_png(const fs::path& file) {
    const std::vector<uint8_t> data = testsupport::read_file(file);
    DecodedTextureImage image;
    std::string error;
    EXPECT_TRUE(texture_image_decode(data.data(), data.size(), 1 << 24, image, error)) << error;
    return image;
}

// Gives bare file names, sorted because directory order is unspecified. With the error_code
// overload a missing folder yields an empty list instead of an exception, so an empty result means
// "nothing dumped" whether or not the folder was created.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// pack is declared after dir and is therefore destroyed first. That order matters because
// destroying a pack can still write queued dumps into the folder.
struct Dumping : ::testing::Test {
    testsupport::TempDir dir;
    duckfix::Vram vram{11};
    duckfix::PackPtr pack;
    char error[256] = "";

    // May be called again within a test. The old pack goes first, so its last dumps are written
    // before the configuration changes. config.yaml is rewritten each time, and the empty default
    // therefore undoes the settings of an earlier call.
    void load(const std::string& config = "") {
        pack.reset();
        testsupport::write_text(dir / "config.yaml", config);
        pack = duckfix::create_pack(dir.path());
        ASSERT_TRUE(pack);
    }
    // A 16 x 64-word P4 upload at (x, 0) whose texels cycle through the indices 3..7, with the
    // palette at (0, 480): 3 = 0x8000, 4 = red 1, 5 = green 16, 6 = white, 7 = 0.
    void upload_p4(uint16_t x) {
        // Entries 0 to 2 are filler that no texel uses. They still matter, because palette hashes
        // start at the CLUT's first column.
        static const uint16_t palette[16] = {0x1111, 0x2222, 0x3333, 0x8000, 1, 16 << 5, 0x7FFF, 0};
        for (uint32_t i = 0; i < 16; ++i) vram.at(i, 480) = palette[i];
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t w = 0; w < 16; ++w) {
                uint16_t word = 0;
                // Four texels per word, the leftmost in the low bits. Word 0 of row 0 takes the
                // indices 3, 4, 5, 6 and becomes 0x6543; the next takes 7, 3, 4, 5 and becomes
                // 0x5437. The pattern does not depend on x, so uploads at different columns have
                // the same texture hash.
                for (uint32_t j = 0; j < 4; ++j) word |= uint16_t((3 + (w * 4 + j + y) % 5) << (4 * j));
                vram.at(x + w, y) = word;
            }
        // Tracked only after the words are in place, since the call is handed the VRAM contents as
        // they stand.
        ASSERT_EQ(duck_texture_pack_track_upload(pack.get(), x, 0, 16, 64, vram.data(), vram.size()), 1);
    }
    // 1 means the draw recorded something new, 0 that it added nothing, -1 that dumping has
    // failed, with the message in error.
    int dump(const HdTextureDrawQuery& q, uint32_t semi) {
        return duck_texture_pack_dump_draw(pack.get(), &q, semi, error, sizeof error);
    }
};

TEST_F(Dumping, NamedFileWithConvertedPixels) {
    load();
    upload_p4(64);
    const uint64_t texture_hash = duckfix::rect_hash(vram, 64, 0, 16, 64);
    // 16 words of four texels are 64 texels, so u and v from 0 to 63 cover the whole upload.
    const HdTextureDrawQuery q = duckfix::query(vram, 64, 0, 0, 0, 63, 0, 63, 0, 480);
    EXPECT_EQ(dump(q, 0), 1);
    EXPECT_EQ(dump(q, 0), 0);  // nothing new
    ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), error, sizeof error), 1) << error;
    // The name gives the upload's size in words (16x64), then the offset and size in texels
    // (64x64), then the range of indices the texels use. The range 3-7 has five entries, so five
    // palette words are hashed, but counted from column 0 and not from entry 3.
    const std::string name = "texupload-P4-" + hex(texture_hash) + "-" + hex(duckfix::rect_hash(vram, 0, 480, 5, 1)) +
                             "-16x64-0-0-64x64-P3-7.png";
    EXPECT_EQ(files_in(dir / "dumps"), std::vector<fs::path>{name});
    const DecodedTextureImage image = load_png(dir / "dumps" / name);
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 64);
    // Texel (0, 0) is index 3 (0x8000, opaque draw), texel (1, 0) index 4, (2, 0) 5, (3, 0) 6, (4, 0) 7.
    const std::vector<uint8_t> expected = {0, 0, 0, 255, 8, 0, 0, 255, 0, 132, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0};
    // Five texels of four bytes. Five-bit channels widen by repeating their top bits: 1 becomes 8,
    // 16 becomes 128 + 4 = 132 and 31 becomes 255. The palette value 0 is the one that comes out
    // fully transparent.
    EXPECT_EQ(std::vector<uint8_t>(image.rgba.begin(), image.rgba.begin() + 20), expected);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack.get(), &info);
    EXPECT_EQ(info.dumped_textures, 1u);

    // The same texture drawn semi-transparent: an "ST" name whose 0x8000 texels have alpha 143.
    load();
    // Same texels at another column, in a new pack that has no records yet. The first pack's file
    // is still in the folder.
    upload_p4(128);
    const HdTextureDrawQuery semi = duckfix::query(vram, 128, 0, 0, 0, 63, 0, 63, 0, 480);
    EXPECT_EQ(dump(semi, 0), 1);
    EXPECT_EQ(dump(semi, 1), 1);  // the flag is newly set
    ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), error, sizeof error), 1) << error;
    bool found = false;
    // Picked by prefix because the plain P4 file lies beside it. The found flag makes the test
    // fail if no name matched and the loop checked nothing. Byte 3 is the alpha of texel (0, 0),
    // which has index 3.
    for (const fs::path& f : files_in(dir / "dumps"))
        if (f.string().rfind("texupload-STP4-", 0) == 0) {
            found = true;
            EXPECT_EQ(load_png(dir / "dumps" / f).rgba[3], 143);
        }
    EXPECT_TRUE(found);
}

TEST_F(Dumping, ThresholdsAndC16) {
    load("DumpTextureWidthThreshold: 8\nDumpTextureHeightThreshold: 8\n");
    upload_p4(64);
    // 8 x 8 texels: 2 x 8 words.
    EXPECT_EQ(dump(duckfix::query(vram, 64, 0, 0, 0, 7, 0, 7, 0, 480), 0), 1);
    // A texture of exactly the threshold size is written: 8 passes a threshold of 8.
    ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), error, sizeof error), 1);
    ASSERT_EQ(files_in(dir / "dumps").size(), 1u);
    EXPECT_EQ(load_png(dir / "dumps" / files_in(dir / "dumps")[0]).width, 8);

    fs::remove_all(dir / "dumps");
    load();
    upload_p4(64);
    // The default thresholds of 16 do not stop the draw from being recorded. They show at the
    // flush, which succeeds but writes no file for 8 x 8 texels.
    EXPECT_EQ(dump(duckfix::query(vram, 64, 0, 0, 0, 7, 0, 7, 0, 480), 0), 1);
    // A C16 draw with C16 dumping off records nothing but marks the upload drawn.
    ASSERT_EQ(duck_texture_pack_track_upload(pack.get(), 256, 0, 32, 32, vram.data(), vram.size()), 1);
    // At 32 x 32 texels this draw is above the default thresholds, so it is the C16 setting that
    // holds it back and not its size.
    EXPECT_EQ(dump(duckfix::query(vram, 256, 0, 2, 0, 31, 0, 31), 0), 0);
    EXPECT_EQ(pack->uploads.back().source->drawn, 1);
    ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), error, sizeof error), 1);
    EXPECT_TRUE(files_in(dir / "dumps").empty());
}

TEST_F(Dumping, TexturePagesAndCheckpoints) {
    load("DumpTexturePages: true\nDumpFullTexturePages: true\n");
    upload_p4(64);
    // A second palette right beside the first, in columns 16 to 31 of the same row.
    for (uint32_t i = 0; i < 16; ++i) vram.at(16 + i, 480) = uint16_t(0x100 + i);
    // Two palettes on one page: two page sources, two whole-page images.
    EXPECT_EQ(dump(duckfix::query(vram, 64, 0, 0, 0, 31, 0, 31, 0, 480), 0), 1);
    EXPECT_EQ(dump(duckfix::query(vram, 64, 0, 0, 0, 31, 0, 31, 16, 480), 0), 1);
    EXPECT_EQ(pack->page_sources.size(), 2u);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack.get(), &info);
    EXPECT_EQ(info.pending_dump_sources, 2u);
    EXPECT_EQ(info.pending_usage_records, 2u);
    // A checkpoint writes them and keeps the records, so the same draw records nothing new.
    ASSERT_EQ(duck_texture_pack_checkpoint_dumps(pack.get(), error, sizeof error), 1) << error;
    duck_texture_pack_get_info(pack.get(), &info);
    EXPECT_EQ(info.pending_dump_sources, 0u);
    EXPECT_EQ(info.pending_usage_records, 0u);
    EXPECT_EQ(dump(duckfix::query(vram, 64, 0, 0, 0, 31, 0, 31, 0, 480), 0), 0);
    // Writing a palette row drops the page source whose usage read it.
    duck_texture_pack_invalidate(pack.get(), 20, 480, 1, 1);
    EXPECT_EQ(pack->page_sources.size(), 1u);
    ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), error, sizeof error), 1) << error;
    const std::vector<fs::path> files = files_in(dir / "dumps");
    // Both files were written by the checkpoint, so dropping a source afterwards does not take its
    // image away.
    ASSERT_EQ(files.size(), 2u);
    for (const fs::path& f : files) {
        EXPECT_EQ(f.string().rfind("texpage-P4-", 0), 0u) << f;
        // The draws cover only 32 texels across; the width of 256 comes from DumpFullTexturePages.
        EXPECT_EQ(load_png(dir / "dumps" / f).width, 256);
    }
}

// A texture found by a game that makes few textured draws is written within a second of being
// found, not only after 256 draws or at the end of the run.
TEST_F(Dumping, AFoundTextureIsWrittenAtTheNextDrawOnceASecondPassed) {
    load();
    upload_p4(64);
    const HdTextureDrawQuery q = duckfix::query(vram, 64, 0, 0, 0, 63, 0, 63, 0, 480);
    EXPECT_EQ(dump(q, 0), 1);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack.get(), &info);
    EXPECT_EQ(info.dumped_textures, 0u) << "within the pack's first second";
    // Moves the deadline to the present so that the next draw finds it passed, without the test
    // sleeping for a second.
    pack->next_checkpoint = DuckTexturePack::Clock::now();
    // A draw that records nothing new still runs the due checkpoint, and the image is counted
    // without any flush.
    EXPECT_EQ(dump(q, 0), 0);
    duck_texture_pack_get_info(pack.get(), &info);
    EXPECT_EQ(info.dumped_textures, 1u);
    // Two draws are far from 256, so it was the time and not the count that caused the write.
    EXPECT_EQ(pack->dump_draw_counter, 2u);
}

TEST_F(Dumping, ExistingTargetIsKeptAndNoPartialFileRemains) {
    load();
    upload_p4(64);
    const HdTextureDrawQuery q = duckfix::query(vram, 64, 0, 0, 0, 63, 0, 63, 0, 480);
    EXPECT_EQ(dump(q, 0), 1);
    const std::string name = "texupload-P4-" + hex(duckfix::rect_hash(vram, 64, 0, 16, 64)) + "-" +
                             hex(duckfix::rect_hash(vram, 0, 480, 5, 1)) + "-16x64-0-0-64x64-P3-7.png";
    fs::create_directories(dir / "dumps");
    // Put in place before the flush under the exact name the dump will use. The text is no PNG, so
    // any overwriting would show.
    testsupport::write_text(dir / "dumps" / name, "mine");
    ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), error, sizeof error), 1) << error;
    EXPECT_EQ(testsupport::read_text(dir / "dumps" / name), "mine");
    EXPECT_EQ(files_in(dir / "dumps").size(), 1u);
}

TEST_F(Dumping, DumpsFolderThatIsAFileStopsDumping) {
    load();
    testsupport::write_text(dir / "dumps", "a file");
    upload_p4(64);
    const HdTextureDrawQuery q = duckfix::query(vram, 64, 0, 0, 0, 63, 0, 63, 0, 480);
    // Recording does not touch the disk, so the blocked folder first shows at the flush.
    EXPECT_EQ(dump(q, 0), 1);
    EXPECT_EQ(duck_texture_pack_flush_dumps(pack.get(), error, sizeof error), -1);
    const std::string prefix = "cannot create texture dump directory: ";
    EXPECT_EQ(std::string(error).substr(0, prefix.size()), prefix);
    // Emptied so that the next check proves the following call writes the message again itself.
    error[0] = '\0';
    // The failure sticks: even a draw already recorded, which would otherwise give 0, now gives
    // -1, and so does the different draw below.
    EXPECT_EQ(dump(q, 0), -1);
    EXPECT_EQ(std::string(error).substr(0, prefix.size()), prefix);
    EXPECT_EQ(dump(duckfix::query(vram, 64, 0, 0, 0, 15, 0, 15, 0, 480), 1), -1);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack.get(), &info);
    EXPECT_NE(std::string(info.diagnostic).find(prefix), std::string::npos);
    // Only a reset of the dump state clears the error.
    duck_texture_pack_reset_dump(pack.get());
    fs::remove(dir / "dumps");
    upload_p4(64);
    // The reset also forgot the earlier record, so the same draw counts as new again.
    EXPECT_EQ(dump(q, 0), 1);
    EXPECT_EQ(duck_texture_pack_flush_dumps(pack.get(), error, sizeof error), 1) << error;
    EXPECT_EQ(files_in(dir / "dumps").size(), 1u);
}

TEST_F(Dumping, DestroyWritesQueuedDumps) {
    load();
    upload_p4(64);
    EXPECT_EQ(dump(duckfix::query(vram, 64, 0, 0, 0, 63, 0, 63, 0, 480), 0), 1);
    // No flush comes before this. The file must exist as soon as the deleter returns, so the check
    // needs no waiting.
    pack.reset();
    EXPECT_EQ(files_in(dir / "dumps").size(), 1u);
}

// Calls worker_main directly on the test's thread. worker_stop is set beforehand, so the loop
// drains what it must and returns, and the fields can be read without locking.
TEST(DuckWorker, StopWritesDumpsAndDropsDecodes) {
    testsupport::TempDir dir;
    duck_texture_detail::Worker w;
    auto image = std::make_shared<duck_texture_detail::Image>();
    image->width = image->height = 1;
    image->rgba = {1, 2, 3, 4};
    for (const char* name : {"a.png", "b.png"}) w.dump_queue.push_back({dir / "out" / name, image});
    // Two images of 4 bytes. The count has to agree with the queue, as it is expected to be 0 once
    // both are written.
    w.queued_dump_bytes = 8;
    w.decodes[1].path = (dir / "none.png").string();
    w.decode_queue.push_back(1);
    w.worker_stop = true;
    duck_texture_detail::worker_main(&w);
    EXPECT_EQ(files_in(dir / "out"), (std::vector<fs::path>{"a.png", "b.png"}));
    EXPECT_EQ(w.queued_dump_bytes, 0u);
    EXPECT_EQ(w.decode_queue.size(), 1u);
    // Had the worker tried this entry, its state would have left kQueued; the path names a file
    // that was not created.
    EXPECT_EQ(w.decodes[1].state, duck_texture_detail::kQueued);
}

TEST(DuckPng, StoredBlocks) {
    const uint8_t red[4] = {255, 0, 0, 255};
    const std::string png = psx_png_encode(red, 1, 1, 4);
    // 8 bytes of signature, 25 of IHDR, 12 + 16 of IDAT and 12 of IEND make 73. IDAT's length is
    // therefore at offset 33 and its data at 41.
    ASSERT_EQ(png.size(), 73u);
    // The two-byte zlib header, a final stored block (length 5, then its complement 0xFFFA), the
    // filter byte 0 with the pixel, and the Adler-32 checksum 0x050001FF.
    const std::vector<uint8_t> zlib = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00,
                                       0xFF, 0x00, 0x00, 0xFF, 0x05, 0x00, 0x01, 0xFF};
    EXPECT_EQ(bytes_of(png.substr(33, 4)), (std::vector<uint8_t>{0, 0, 0, 16}));
    EXPECT_EQ(bytes_of(png.substr(41, 16)), zlib);
    EXPECT_EQ(bytes_of(png.substr(25, 1)), std::vector<uint8_t>{6});  // colour type RGBA

    // 13107 rows of one RGBA pixel are 65,535 bytes of data: one final block. 16384 rows of one
    // RGB pixel are 65,536 bytes: a block of 65,535 and a final block of 1.
    const std::vector<uint8_t> pixels(16384 * 4, 7);
    const std::string one = psx_png_encode(pixels.data(), 1, 13107, 4);
    // Offset 43 is just past the zlib header, where the first block starts: the final flag, the
    // length and its complement, low byte first. Each row adds a filter byte, hence 13107 * 5 =
    // 65,535.
    EXPECT_EQ(bytes_of(one.substr(43, 5)), (std::vector<uint8_t>{0x01, 0xFF, 0xFF, 0x00, 0x00}));
    const std::string two = psx_png_encode(pixels.data(), 1, 16384, 3);
    EXPECT_EQ(bytes_of(two.substr(43, 5)), (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(bytes_of(two.substr(43 + 5 + 65535, 5)), (std::vector<uint8_t>{0x01, 0x01, 0x00, 0xFE, 0xFF}));
    // Two channels are not supported, and the encoder answers with an empty string.
    EXPECT_TRUE(psx_png_encode(pixels.data(), 1, 1, 2).empty());
}

}  // namespace
