// The recompiler's output lines are outside input: any line gives bounded, terminated texts and
// progress reports, never a read past its end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codegen/setup_host_codegen.h"

namespace {

void check_report(void*, float, const char* text) {
    if (text && std::strlen(text) >= 240) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);  // cut at the first NUL below
    for (size_t out_size : {1u, 2u, 3u, 4u, 7u, 64u}) {
        char out[64];
        std::memset(out, 'z', sizeof out);
        json_get_string(line.c_str(), "message", out, out_size);
        if (std::memchr(out, 0, out_size) == nullptr) std::abort();
    }
    json_get_pct(line.c_str());
    handle_progress_line(line.c_str(), check_report, nullptr);
    CliTail tail{};
    cli_tail_note(&tail, line.c_str());
    if (!std::memchr(tail.last, 0, sizeof tail.last) || !std::memchr(tail.error, 0, sizeof tail.error)) std::abort();
    return 0;
}
