// Range manifests (".ranges" beside each shard) and the rules a manifest function and its code
// bytes must meet before a shard function may stand in for them. Pure code: no runtime state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codegen/overlay_loader.h"

struct OverlayManifest {
    std::vector<OverlayManifestFunc> funcs;
    uint32_t segment = 0x80000000u;
    uint64_t pair_id = 0;
    bool has_pair_id = false;
    // 0 none, 1 "hosted-v1", 2 "orphan-v1", -1 any other provenance line or a second one.
    int provenance = 0;
};

// A manifest larger than this is not read.
constexpr size_t kOverlayManifestMaxBytes = 64u << 20;

// The manifest in text; false when the text is malformed or names no function.
bool overlay_manifest_parse(const char* text, size_t size, OverlayManifest* out);
// The manifest in the file; false when it cannot be read or is no usable manifest.
bool overlay_manifest_read(const char* path, OverlayManifest* out);

// 1 when a manifest function is structurally usable (entry, ranges, overlap, entry coverage).
int overlay_manifest_func_usable(const OverlayManifestFunc& f);

// 1 when no branch or jump in the ranges has its delay slot outside them or on another branch,
// and no branch-likely or coprocessor branch appears. ram holds ram_size bytes addressed by
// (physical address AND ram_mask).
int overlay_delay_slot_rule(const uint32_t* starts, const uint32_t* lens, int count, const uint8_t* ram,
                            uint32_t ram_size, uint32_t ram_mask);

// The RAM offset of a range's bytes; false when the range is empty, starts at or above 8 MiB
// physical or does not fit in RAM.
bool overlay_range_in_ram(uint32_t start, uint32_t length, uint32_t ram_size, uint32_t ram_mask,
                          uint32_t* offset);
