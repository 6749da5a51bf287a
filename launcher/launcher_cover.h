// The game's box art, fetched on request from a PS1 cover repository by disc serial over HTTPS with
// the system's curl, and kept as a file only when it is a plausible picture. One job at a time on
// a worker thread; the UI polls it.
#pragma once

#include <cstddef>
#include <string>

// Fetch results: 0 downloaded (HTTP 200), 1 not found (404), 2 failed, 3 no curl.
typedef int (*LauncherCoverFetchFn)(void* context, const char* url, const char* out_path);

// 1 and "ABCD-01234" for four letters, an optional '-' or '_', five digits (a '.' may follow the
// third digit) and nothing more.
int launcher_cover_serial(const char* serial, char out[16]);
// The repository base address (a launcher setting without a default): "https://" then letters,
// digits, '-', '.', '/' or '_'. 0 and no base for anything else.
int launcher_cover_set_base(const char* base);
// 1 and base + serial + ".jpg"; 0 and "" for a bad serial, no base or no room.
int launcher_cover_url(const char* serial, char* out, size_t size);
// 1 when curl is an executable file on PATH.
int launcher_cover_tool_available();
// 1 and the size when the file is a 1 KiB..8 MiB PNG or JPEG of 64..4096 pixels each way. A file
// that is there but no regular file or too large sets error ("<path>: <reason>") when given.
int launcher_cover_check_file(const char* path, int* w, int* h, std::string* error = nullptr);
// Downloads one address into out_path with curl (30 s, then killed). context is unused.
int launcher_cover_fetch_curl(void* context, const char* url, const char* out_path);
// How long a curl run may take before it is killed; 30,000 ms unless a test shortens it.
void launcher_cover_set_time_limit_ms(int ms);
// The whole fetch on the calling thread; the result code of launcher_cover_state_text.
int launcher_cover_fetch_sync(const char** serials, int count, const char* dest, LauncherCoverFetchFn fetch,
                              void* context, char out_serial[16]);
// 1 when the worker started; 0 for a bad dest, while a job runs, or without a thread.
int launcher_cover_job_start(const char** serials, int count, const char* dest, LauncherCoverFetchFn fetch,
                             void* context);
// 0 idle, 1 running, or the finished job's result code (with its serial in out_serial).
int launcher_cover_job_poll(char out_serial[16]);
// 1 once after each finished job.
int launcher_cover_job_take_finished();
const char* launcher_cover_state_text(int code);
