// Present cadence telemetry: every presenter reports each present call here, and readers get how
// regularly frames reached the screen, measured when the host graphics call completed.
#pragma once

#include <cstdint>

constexpr int kCadenceRing = 4096;

enum VideoPresenterKind : int {
    kPresenterSdlSoftware = 1,
    kPresenterOpenGl = 2,
    kPresenterVulkan = 3,
};

struct VideoCadenceStats {
    int32_t valid;
    uint32_t swaps;
    uint32_t mean_us, p50_us, p95_us, p99_us, max_us, hitches;
    double span_ms;
    double fps;
};

struct VideoTelemetrySnapshot {
    uint64_t presents;
    uint64_t errors;
    int32_t valid;  // the composition record was read
    int32_t kind;
    int32_t scale;
    int32_t status_available;
    int32_t src_w, src_h, out_w, out_h, view_w, view_h;
};

// status 1: the graphics call succeeded, 0: it failed, negative: unknown.
void psx_video_telemetry_present(int status);
void psx_video_telemetry_present_at(int status, uint64_t now_us);
void psx_video_telemetry_compose(int kind, int scale, int src_w, int src_h, int out_w, int out_h, int view_w,
                                 int view_h);
// Statistics over the newest intervals within window_ms (below 1: all held); reset restarts the
// measurement at the next present.
void psx_video_telemetry_cadence(int window_ms, int reset, VideoCadenceStats* out);
int psx_video_telemetry_cadence_json(int window_ms, int reset, char* buf, int size);
void psx_video_telemetry_snapshot(VideoTelemetrySnapshot* out);
// A present shot of at most 511 characters; 1 when queued.
int psx_video_telemetry_capture(const char* path);
