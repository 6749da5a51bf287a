// Overlay autocompile: runs the title's compile command (through /bin/sh -c, at low priority, in a
// process group that dies with the runtime) to turn captured overlays into shards in the shard
// cache, and brings each shard it announces into the running game, one per frame. The command's
// output is read line by line:
//   "PSX_SHARD_PUBLISHED <path>"  a finished shard, loaded on a worker and registered by the poll;
//   "SHARD FAIL [class] ..."      a unit left to the interpreter, grouped by class;
//   "PSX_SHARD_RESULT ok=N failed=N skipped=N [key=N ...]"  the run's counts.
// A run that does not end cleanly fails, and failed runs back off exponentially. The environment
// hands the child PSX_OVERLAY_CACHE_DIR, PSX_OVERLAY_CAPTURES, PSX_OVERLAY_LIVE_AUTOCOMPILE,
// PSX_OVERLAY_FLAVOR, PSX_OVERLAY_ARCH_ABI and TEMP/TMP/TMPDIR ("<cache>/tmp").
#pragma once

#include <cstdint>

// ---- Start-up (the overlay worker) ----

// Stores the command (null: none) and the child's working folder (null: ours), and checks that the
// command's interpreter and its --recompiler and --runtime-include paths exist. A command over
// 8,191 characters is refused and disables autocompile.
void autocompile_configure(const char* command, const char* working_folder);
void autocompile_set_cache_paths(const char* cache_folder, const char* capture_file);
// 0 when folder's overlay_codegen_hash.h names a hash other than this runtime's (degraded).
int autocompile_check_toolchain_hash(const char* include_folder, uint32_t runtime_hash);
// 1 when gcc, cc or clang is on PATH; answered once per process.
int autocompile_toolchain_available();

// ---- The code provider's operations (emulation thread) ----

int autocompile_configured();
// 1 when a run started.
int autocompile_request();
// 1 while a run has not been finished by the poll.
int autocompile_busy();
// Once per presented frame: registers one prepared shard, finishes an ended run.
void autocompile_poll_main();
// Kills a running child with its descendants and stops the worker threads.
void autocompile_shutdown();

// ---- Reports ----

int autocompile_status_json(char* buffer, int size);
int autocompile_report_json(char* buffer, int size);
// The first misconfiguration found, or null.
const char* autocompile_degraded_reason();

// The result line grammar: 1 when line (read from its first byte) is a valid PSX_SHARD_RESULT line.
int autocompile_parse_result_line(const char* line, unsigned* ok, unsigned* failed, unsigned* skipped);
