// Launch timing scopes: the stages of preparing a game, timed on any thread, nested per thread, in a
// 256-record ring.
#pragma once

#include <cstdint>
#include <mutex>

namespace KestrivelV4 {

enum HostLaunchStage : int32_t {
    kLaunchProviderCommit = 0,
    kLaunchRuntimeCommit = 1,
    kLaunchCommit = 2,
    kLaunchDiscHash = 3,
    kLaunchPrepareResources = 4,
    kLaunchMediaProvider = 5,
    kLaunchResolve = 6,
    kLaunchOverlayVerify = 7,
    kLaunchDerivedDisc = 8,
    kLaunchSaveState = 9,
    kLaunchBuildDiscIndex = 10,
    kLaunchOverlayWorker = 11,
    kLaunchOverlayJoin = 12,
    kLaunchPluginActivation = 13,
    kLaunchPluginCallback = 14,
    kLaunchProviderNetplayCommit = 15,
};

struct HostLaunchTimingRecord {
    uint64_t seq;        // completion number, from 1
    uint64_t scope_id;   // start number, from 1
    uint64_t parent_id;  // the scope open on this thread for this ring when it began; 0 for none
    uint64_t start_us;
    uint64_t duration_us;
    HostLaunchStage stage;
    int32_t ok;
    int32_t labels_truncated;
    char label[64];
    char detail[64];
};

constexpr int kHostLaunchTimingCapacity = 256;

struct HostLaunchTimingRing {
    std::mutex mutex;
    HostLaunchTimingRecord records[kHostLaunchTimingCapacity];
    uint64_t next_scope = 1;
    uint64_t completed = 0;
};

HostLaunchTimingRing& host_launch_timing_ring();

class HostLaunchTimingScope {
public:
    HostLaunchTimingScope(HostLaunchStage stage, const char* label, const char* detail,
                          HostLaunchTimingRing& ring = host_launch_timing_ring());
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
    HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;
    // Marks the stage as succeeded before the scope ends.
    void set_ok() { record_.ok = 1; }

private:
    HostLaunchTimingRing* ring_;
    HostLaunchTimingRecord record_;
    HostLaunchTimingRing* saved_ring_;
    uint64_t saved_scope_;
};

// The newest min(max, completed, 256) records, oldest first; total is the completed count and
// overwritten the records lost to wrapping.
int host_launch_timing_snapshot(HostLaunchTimingRecord* records, int max, uint64_t* total, uint64_t* overwritten,
                                HostLaunchTimingRing& ring = host_launch_timing_ring());
const char* host_launch_timing_stage_name(int stage);

}  // namespace KestrivelV4
