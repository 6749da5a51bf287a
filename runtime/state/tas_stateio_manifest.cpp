// The manifest beside a state saved at a frame return: created exclusively, so that a second save
// into the same place is refused instead of rebinding the first state.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "psx/tas_stateio.h"

namespace {

constexpr size_t kPathMax = 4096;

std::string json_escaped(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p);
        } else if (*p < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", *p);
            out += u;
        } else {
            out += char(*p);
        }
    }
    return out;
}

// write may accept only part of the text, so the loop carries on from done. An interrupted call is
// repeated; a result of zero counts as failure, since the loop could otherwise spin without
// progress.
bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

int tas_stateio_write_manifest(const char* state_path, const TasStateManifest& m) {
    if (!state_path || std::strlen(state_path) > kPathMax) return 0;
    const std::string path = std::string(state_path) + ".json";
    const std::string escaped = json_escaped(state_path);
    // The escaped path can be up to six times as long as the original, so its length is added to
    // the room for the fixed text, numbers and digests.
    std::string text(2048 + escaped.size(), '\0');
    const int n = std::snprintf(
        text.data(), text.size(),
        "{\n  \"schema\": \"%s\",\n  \"frame\": %u,\n  \"requested_frame\": %u,\n  \"input_consumed\": %u,\n"
        "  \"cycle\": %" PRIu64 ",\n  \"ram_digest\": \"%016" PRIX64
        "\",\n  \"bios_checksum\": %u,\n"
        "  \"entry_pc\": %u,\n  \"state_path\": \"%s\",\n  \"state_sha256\": \"%s\",\n  \"state_bytes\": %" PRIu64
        ",\n  \"config_digest\": \"%s\",\n  \"exe_sha256\": \"%s\",\n  \"route_sha256\": \"%s\",\n"
        "  \"compatibility\": \"%s\",\n  \"card1_sha256\": \"%s\",\n  \"card2_sha256\": \"%s\",\n"
        "  \"input_observer_sha256\": \"%s\",\n  \"disc_number\": %u\n}\n",
        "psx-tas-stateio-v3", m.frame, m.requested_frame, m.input_consumed, m.cycle, m.ram_digest, m.bios_checksum,
        m.entry_pc, escaped.c_str(), m.state_sha256, m.state_bytes, m.config_digest, m.exe_sha256, m.route_sha256,
        "psx-tas-v16-memory-control", m.card_sha256[0], m.card_sha256[1], m.input_observer_sha256, m.disc_number);
    // Truncated text is refused here, before the file exists, so it does not occupy the manifest's
    // name.
    if (n <= 0 || size_t(n) >= text.size()) return 0;
    text.resize(size_t(n));
    // O_EXCL makes the existence check and the creation one step: if the name is taken, open fails
    // and the earlier manifest stays as it was.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    const bool written = write_all(fd, text);
    // Closing can report a write error that was delayed until then, so success needs both results.
    const bool closed = ::close(fd) == 0;
    return written && closed ? 1 : 0;
}
