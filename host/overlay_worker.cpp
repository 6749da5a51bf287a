#include "host/overlay_worker.h"

#include <filesystem>

#include "codegen/overlay_loader.h"
#include "host/paths.h"
#include "host/state/host_state.h"
#include "platform/log.h"

void run_overlay_worker(const char* argv0) {
    const std::string cache = (user_dir_from_argv(argv0) / "cache").string();
    overlay_loader_init(cache.c_str(), g_run.title_id.c_str(), g_run.codegen_hash);
    platform::log_notice("shard cache %s (%d manifest function(s) indexed); overlay capture and autocompile are not "
                         "part of this build",
                         cache.c_str(), overlay_loader_lazy_manifest_count());
    for (uint32_t address : g_run.overlay_native_block) overlay_loader_native_block_add(address);
    const size_t n = g_run.overlay_native_block.size();
    if (n) platform::log_notice("overlay native blocklist seeded with %zu entr%s", n, n == 1 ? "y" : "ies");
}
