// The index of one HD movie in an HD movie pack ("index.bin"): the header, the per-frame luma
// thumbnails and, in version 3, the first disc sector of each source frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FmvHdIndexHeader {
    char magic[8];
    uint32_t frame_count;
    uint32_t grid_w, grid_h;
    uint32_t hd_per_frame;
    uint32_t rate_num, rate_den;
    uint32_t content_w, content_h;
    uint32_t ref_w, ref_h;
    int32_t content_x, content_y;
    int32_t lba_first, lba_last;  // version 3 only
};

struct FmvHdIndex {
    FmvHdIndexHeader header{};
    int version = 0;                  // 2 or 3
    std::vector<uint8_t> thumbnails;  // frame_count x grid_w x grid_h luma cells
    std::vector<int32_t> sectors;     // version 3: first delivered sector of each source frame
};

// Parses the bytes of an index file. legacy accepts "FMVHD002". index_budget is what the pack may
// still load (thumbnails and sector table); false with the reason in *error when the movie is skipped.
bool fmv_hd_parse_index(const uint8_t* data, size_t size, bool legacy, uint64_t index_budget, FmvHdIndex* out,
                        std::string* error);
