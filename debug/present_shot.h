// The one-deep request slot for a picture of the next presented frame: the debug server posts a
// path, the presenter serves it on its next present and reports the outcome.
#pragma once

#include <cstdint>

// Whether no presenter that can read its picture back exists (1 until the host says otherwise);
// requests are refused while it is set.
void present_shot_set_headless(int headless);
// 1 when the request was queued; 0 for a null or empty path, a headless run or the Vulkan
// renderer. The path is cut to 511 characters; a newer request replaces an unserved one.
int present_shot_request(const char* path);
// 1 and the pending path (cut to size - 1) when a request was pending, clearing it; else 0.
int present_shot_take(char* buf, int size);
// Non-zero while a requested shot has not been taken.
int present_shot_pending();
// Records the served request's result and counts it.
void present_shot_done(int ok);
// Completed shots since start.
uint32_t present_shot_seq();
// Whether the last completed shot was written.
int present_shot_ok();

// Where the on-screen display's text image comes from (the host sets it; null: none). The source
// answers 1 with ARGB8888 pixels, or 0 when no text is shown.
using OsdImageSource = int (*)(const uint32_t** pixels, int* width, int* height);
void debug_set_osd_image_source(OsdImageSource source);
OsdImageSource debug_osd_image_source();
