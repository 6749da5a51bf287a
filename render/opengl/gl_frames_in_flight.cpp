// At most two guest frames of drawing stand queued in the driver. Without a swap nothing else waits
// for the driver: a software rasteriser that falls behind keeps every queued frame's binned scene
// (llvmpipe holds up to 64 of them, tens of megabytes each at raised scales) until it catches up.
// With the render thread the wait is its own, and the emulation thread waits for it in turn once
// the ring holds its frames in flight.
#include "platform/llvmpipe_threads.h"
#include "render/opengl/gl_internal.h"

namespace {

constexpr int kFramesInFlight = 2;
GLsync s_frame_fence[kFramesInFlight] = {};
int s_frame_fence_at = 0;

}  // namespace

void frames_in_flight_close() {
    if (!s_ctx || !s_raster_ok || !glFenceSync || !glClientWaitSync || !glDeleteSync) return;
    // The fence wakes llvmpipe's threads; placed on this thread's processor they take it from the
    // frame that follows, and the kernel keeps them there once they are.
    if (s_soft_rasteriser) platform::llvmpipe_threads_avoid_current_processor();
    GLsync& slot = s_frame_fence[s_frame_fence_at];
    if (slot) {
        glClientWaitSync(slot, GL_SYNC_FLUSH_COMMANDS_BIT, 2000000000ull);
        glDeleteSync(slot);
    }
    slot = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    s_frame_fence_at = (s_frame_fence_at + 1) % kFramesInFlight;
}

void gl_renderer_frame_done() {
    // The render thread's frame boundary closes its frames.
    if (!s_rth_on) frames_in_flight_close();
}

void frames_in_flight_forget() {
    for (GLsync& fence : s_frame_fence) {
        if (fence && s_ctx && glDeleteSync) glDeleteSync(fence);
        fence = nullptr;
    }
    s_frame_fence_at = 0;
}
