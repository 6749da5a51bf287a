// The count of llvmpipe's rasteriser threads, by the internal scale.
#include "platform/llvmpipe_threads.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace platform {

namespace {
bool s_named = false;
}  // namespace

int llvmpipe_default_threads(int cores, int scale) {
    const int wanted = scale <= 0 || scale >= 4 ? 8 : scale >= 2 ? 4 : 2;
    return std::clamp(cores, 1, wanted);
}

void llvmpipe_threads_for_scale(int scale) {
    const int cores = int(std::thread::hardware_concurrency());
    // Without a count of the processors llvmpipe's own default stands.
    if (s_named || cores <= 0) return;
    setenv("LP_NUM_THREADS", std::to_string(llvmpipe_default_threads(cores, scale)).c_str(), 1);
}

void llvmpipe_threads_install() {
    const char* named = std::getenv("LP_NUM_THREADS");
    s_named = named && *named;
    llvmpipe_threads_for_scale(0);
}

}  // namespace platform
