// The backend's render-pass switches: refusing passes, and the PNG dumps armed for the next pass
// generations and stereo pairs. This build runs no passes, so an armed dump waits and writes nothing.
#include <mutex>
#include <string>

#include "render/opengl_renderer.h"

namespace {
std::mutex s_mutex;
int s_refuse = 0;
std::string s_pass_dump_folder, s_stereo_dump_folder;
int s_pass_dumps = 0, s_stereo_dumps = 0;
}  // namespace

void gl_renderer_pass_force_refuse(int on) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_refuse = on ? 1 : 0;
}

int gl_renderer_pass_force_refused() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_refuse;
}

void gl_renderer_pass_dump_arm(const char* folder, int count) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_pass_dump_folder = folder ? folder : "";
    s_pass_dumps = count > 0 ? count : 0;
}

void gl_renderer_stereo_dump_arm(const char* folder, int count) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_stereo_dump_folder = folder ? folder : "";
    s_stereo_dumps = count < 0 ? 0 : count > 100 ? 100 : count;
}
