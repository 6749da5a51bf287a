// The records of a resident pack and the registry that owns every prepared pack.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/resident_packs.h"

struct PSXResidentPack {
    struct FileRec {
        uint32_t lba, size, bytes, stock, blob;
    };
    struct DerivedRec {
        uint32_t file, kind;
        PSXResidentTag tag;
        uint32_t blob;
    };
    struct Blob {
        uint64_t offset;
        uint32_t size;
        uint8_t sha256[32];
    };
    std::vector<uint8_t> data;                       // every blob of a loaded pack
    std::vector<std::vector<uint8_t>> blob_buffers;  // one per blob of a built pack
    uint64_t data_size = 0;
    bool separate_blobs = true;
    std::vector<FileRec> files;
    std::vector<DerivedRec> derived;
    std::vector<Blob> blobs;
    std::vector<uint32_t> lba_order;
    uint32_t modified = 0;
};

struct PSXResidentSink {
    PSXResidentPack* pack;
    std::map<std::string, uint32_t> by_hash;  // 32 digest bytes -> blob
    uint32_t file_count;
    std::string error;
};

namespace KestrivelV4 {
struct ResidentRecord {
    std::string title, format, state, error, path;
    std::unique_ptr<PSXResidentPack> pack;
    double ms = 0;
};
// Every record ever prepared, in creation order.
std::vector<std::unique_ptr<ResidentRecord>>& resident_records();
// Sorts the files by first sector and counts the modified ones.
void resident_index_lba(PSXResidentPack& pack);
// The data region's length.
uint64_t resident_data_length(const PSXResidentPack& pack);
}  // namespace KestrivelV4
