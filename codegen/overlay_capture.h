// Overlay capture: the interpreter's record of executed RAM code turned into the capture file that
// the overlay compiler reads ("overlay_captures.json", always the newest snapshot), a store of
// every distinct snapshot beside it (the capture file's name + ".d") and, when enabled, a durable
// history (an append-only JSON-lines addendum plus immutable per-session copies).
//
// Snapshots are taken periodically (autocapture), right before a CD-ROM DMA overwrites RAM that
// held executed code (preserve before DMA, the kernel's file reads included), and at shutdown or
// on a debug request. Capture turns active once the game's own code started, whatever put it in
// RAM; before that nothing is captured. The emulation thread calls everything here unless a
// comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Settings (the overlay worker, before the game runs) ----

// Longer paths are refused with a message (0); null or empty means "overlay_captures.json".
// Starts the preserve writer. 1 on success.
int overlay_capture_set_path(const char* path);
// The capture file "<folder or .>/overlay_captures.json".
void overlay_capture_set_out_dir(const char* folder);
void overlay_capture_init(const char* folder);
void overlay_capture_set_enabled(int on);
// Call after the path is set. folder (immutable copies) and game may be null.
void overlay_capture_configure_history(int enable, const char* immutable_folder, const char* game_id);

// ---- The DMA controller ----

// Before a CD-ROM DMA writes guest RAM: evidence about to be overwritten is saved, then cleared.
void overlay_capture_before_dma(uint32_t address, uint32_t length);
// After it: the block table, and the moment capture turns active.
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes);

// ---- Requests and shutdown ----

// Whole-RAM capture of the live evidence, committed now (the evidence stays as it is).
void overlay_capture_write_json();
// Entries of the DMA block table.
int overlay_capture_count();
// CRC-32 of [address, address + size) rebuilt from the DMA block table (gaps read as 0).
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size);
// The preserve queue's counters as JSON; its length, or -1 (buffer emptied) when it does not fit.
int overlay_capture_queue_report_json(char* buffer, int size);
// Shutdown: hands autocapture's unwritten snapshot to the preserve writer and drains its queue.
void overlay_capture_wait_pending();
// 1 once capture turned active (it does while enabled, once the game's code started).
int overlay_capture_is_active();
// The capture file's path.
const char* overlay_capture_path();

// ---- Snapshots (autocapture) ----

// Guest RAM and the evidence bitmaps at one moment. Freed with overlay_snapshot_free.
struct OverlaySnapshot {
    uint8_t* ram;                 // ram_size bytes
    uint32_t* dispatch_entries;   // 65,536 words
    uint32_t* dispatch_segments;  // 3 planes of 65,536 words: kuseg, kseg0, kseg1
    uint32_t* executed_words;     // 65,536 words
    uint32_t* executed_pages;     // word_count words
    uint32_t word_count;
    uint32_t ram_size;
    uint64_t signature;  // of the committed file; 0 = not committed
    uint64_t sequence;
    uint64_t retry_frame;  // a failed periodic write is not retried before this host frame
    uint32_t attempts;     // failed periodic writes
};

// Snapshot of [start, end) of RAM (its executed pages widened by one page each side); null when
// memory runs out.
OverlaySnapshot* capture_snapshot_create(uint32_t start, uint32_t end);
void overlay_snapshot_free(OverlaySnapshot* snapshot);
// Writes the capture JSON of the snapshot and commits it; the file's signature, 0 on failure.
// Callable from any thread.
uint64_t write_and_commit_snapshot(const OverlaySnapshot* snapshot, const char* reason, uint64_t sequence);
// Starts the preserve writer once; 1 when it runs.
int preserve_writer_start();
// Moves the snapshot into the preserve queue: 1 done, 0 failed (the caller keeps it).
int preserve_snapshot_enqueue_owned(OverlaySnapshot* snapshot);
// Clears the whole live evidence (executed words and pages, dispatch entries and segments).
void overlay_capture_clear_live_evidence();
