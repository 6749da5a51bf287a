// Flat disc interface for the CD-ROM controller: one image reader plus the mod disc layer.
#pragma once

#include <cstdint>

namespace PS1 {
class ISOReader;
}
typedef PS1::ISOReader* IsoHandle;

IsoHandle iso_open(const char* image_path);
void iso_close(IsoHandle handle);
int iso_source_bin_path(IsoHandle handle, char* buffer, uint32_t buffer_size);

// Data view: the stock disc plus the mod layer's appended extent.
int iso_read_sector(IsoHandle handle, uint32_t lba, uint8_t* destination, uint32_t destination_size);
int iso_read_raw_sector(IsoHandle handle, uint32_t lba, uint8_t* destination, uint32_t destination_size);
int iso_read_subq(IsoHandle handle, uint32_t lba, uint8_t* q, uint32_t q_size, int* synthesised);
int iso_sector_count(IsoHandle handle);
int iso_track_count(IsoHandle handle);
int iso_track_start_lba(IsoHandle handle, int track);
int iso_track_pregap_lba(IsoHandle handle, int track);
int iso_track_is_audio(IsoHandle handle, int track);

// CD-DA view: the mod layer's audio tracks when there are any, else the data view.
int iso_read_cdda_subq(IsoHandle handle, uint32_t lba, uint8_t* q, uint32_t q_size, int* synthesised);
int iso_cdda_track_count(IsoHandle handle);
int iso_cdda_track_start_lba(IsoHandle handle, int track);
int iso_cdda_track_pregap_lba(IsoHandle handle, int track);
int iso_cdda_track_is_audio(IsoHandle handle, int track);
int iso_cdda_sector_count(IsoHandle handle);
int iso_read_cdda_sector(IsoHandle handle, uint32_t lba, uint8_t* destination, uint32_t destination_size);
