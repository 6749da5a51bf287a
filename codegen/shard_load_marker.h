// Loading native code is trusting it, but a shard whose constructor aborts, or whose overlay_abi
// or overlay_init crashes or never returns, must not stop every later start: a marker naming the
// shard is written before its load and removed once the load has returned, and the next start
// sets aside the shard a marker still names, so that its code runs interpreted.
#pragma once

#include <string>

// Written before a shard is mapped or any of its code runs; removed by the destructor.
class ShardLoadMarker {
public:
    explicit ShardLoadMarker(const char* shard_path);
    ~ShardLoadMarker();
    ShardLoadMarker(const ShardLoadMarker&) = delete;
    ShardLoadMarker& operator=(const ShardLoadMarker&) = delete;

private:
    std::string file_;
};

// At start, once the loader knows its cache: each marker a program that no longer runs left sets
// its shard aside (renamed "<shard>.crashed"), with a line naming it. Markers of a program that
// still runs (another one sharing the cache) stay. Answers how many shards were set aside.
int shard_load_markers_settle();
// Whether a shard was set aside this way in this run but could not be renamed: it is not loaded.
bool shard_load_refused(const char* shard_path);
// Whether the title's cache holds a shard set aside by an earlier start ("<shard>.crashed").
bool shard_load_title_has_set_aside();
// The path of the shard whose load runs now, or null: what a start that dies in a load names.
// Safe to read from a signal handler.
const char* shard_load_in_progress();
