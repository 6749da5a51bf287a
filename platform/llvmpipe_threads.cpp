// The default count of llvmpipe's rasteriser threads.
#include "platform/llvmpipe_threads.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace platform {

int llvmpipe_default_threads(int cores) { return std::clamp(cores, 1, 8); }

void llvmpipe_threads_install() {
    const int cores = int(std::thread::hardware_concurrency());
    // Without a count of the processors llvmpipe's own default stands.
    const char* named = std::getenv("LP_NUM_THREADS");
    if ((named && *named) || cores <= 0) return;
    setenv("LP_NUM_THREADS", std::to_string(llvmpipe_default_threads(cores)).c_str(), 1);
}

}  // namespace platform
