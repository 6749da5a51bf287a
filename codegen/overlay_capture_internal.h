// Shared between the overlay capture modules (settings and DMA table, file format, commit,
// history, preserve queue) and autocapture.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "codegen/overlay_capture.h"

constexpr size_t kCapturePathMax = 767;
constexpr uint32_t kEvidenceWords = 65536;  // one bit per word of 8 MiB

// What a capture file is written from: a snapshot's copies or the live RAM and bitmaps.
struct CaptureView {
    const uint8_t* ram;
    uint32_t ram_size;
    const uint32_t* dispatch_entries;
    const uint32_t* dispatch_segments;  // three planes
    const uint32_t* executed_words;
    const uint32_t* executed_pages;
    uint32_t word_count;
};

struct CaptureSettings {
    int enabled = 0;
    int active = 0;
    std::string path = "overlay_captures.json";
    std::mutex* commit_lock = nullptr;  // created with the path, never freed
    std::atomic<uint64_t> sequence{0};
    uint64_t latest_committed = 0;  // under the commit lock
};
// Never destroyed: writer threads may still commit while the process exits.
extern CaptureSettings& g_capture;

CaptureView capture_view_of(const OverlaySnapshot& snapshot);
// The live RAM and bitmaps, with `pages` as the executed-page bitmap.
CaptureView capture_view_live(const uint32_t* pages);
// Executed pages of [start, end) into out (word_count words); widen adds the page on each side.
void capture_executed_pages(const uint32_t* executed_words, uint32_t ram_size, uint32_t start, uint32_t end, bool widen,
                            uint32_t* out, uint32_t word_count);

// The capture JSON of the view on the stream (no error checks).
void capture_write_windows(FILE* f, const CaptureView& view);
// FNV-1a of the file's bytes from the capture's own start value; 0 when it cannot be read.
uint64_t capture_file_signature(const char* path);
// Writes the view to its temporary file and commits it: the signature, or 0.
uint64_t capture_write_and_commit_view(const CaptureView& view, const char* reason, uint64_t sequence);
// Commits a written temporary file: the store copy, the capture file, the history.
uint64_t capture_commit_temp(const std::string& temp, const char* reason, uint64_t sequence);

// "<step>: errno <n> (<text>)" of the current errno, at most 199 characters.
std::string capture_step_text(const char* step);
// Copies src to a temporary file beside dst, flushes it to disk and renames it over dst; the
// temporary file is removed on failure. "" or the failing step's text.
std::string capture_copy_file_durably(const std::string& src, const std::string& dst, const std::string& temp);
// rename() over the target, then fsync of the target's folder; 0 or the errno.
int capture_rename_durably(const std::string& from, const std::string& to);

// History: whether it is on, and the append after a committed store copy.
bool capture_history_enabled();
void capture_history_append(const std::string& store_copy, const char* reason, uint64_t signature);

// Preserve queue counters, read under the preserve lock.
struct PreserveCounters {
    uint32_t queued, held, most_held, committed_at_cap, commit_at_cap_failed, writer_failed_attempts, dropped,
        given_up_at_quit;
};
PreserveCounters preserve_counters();

// Autocapture's write job at shutdown: joins its writer, forgets the job and returns its snapshot
// (null when none); *written tells whether it was committed.
OverlaySnapshot* overlay_autocapture_release_job(bool* written);
