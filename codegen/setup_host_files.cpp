/*
 * Reads and writes the small text files that carry paths between the setup host and the product,
 * and prints its console lines. Sidecar writes work out the target beside the executable and then
 * go through write_path_file, where an empty text means removal. Failed writes and removals there
 * are reported through codegen_note.
 */
#include "codegen/setup_host_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_text.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/text.h"

void codegen_note(const char* fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // Text beyond 2,047 bytes is cut, which can split a multi-byte character; the broken rest is
    // dropped.
    psx_text_drop_cut_character(text);
    platform::log_raw("kestrivel-codegen: %s\n", text);
}

int read_line_file(const char* path, char* out, size_t size) {
    if (!out || size == 0) return 0;
    // Cleared first, so a missing file leaves an empty text and not old content.
    out[0] = 0;
    if (!path || !*path) return 0;
    FILE* f = platform::open_input_file(path);
    if (!f) return 0;
    std::string line;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') line += char(c);
    std::fclose(f);
    while (!line.empty() && std::strchr("\t\r\n ", line.back())) line.pop_back();
    // The cut can leave a blank at the new end, so trimming is repeated: with size 4, "ab c"
    // becomes "ab " and then "ab".
    copy_text(out, size, line.c_str());
    while (out[0] && std::strchr("\t\r\n ", out[std::strlen(out) - 1])) out[std::strlen(out) - 1] = 0;
    return out[0] != 0;
}

int read_first_line(const char* path, char (&out)[256]) { return read_line_file(path, out, sizeof out); }

bool write_sidecar_near_exe(const char* exe_path, const char* name, const char* text) {
    if (!exe_path || !*exe_path || !name || !*name) return false;
    char folder[1100];
    if (!dirname_copy(folder, sizeof folder, exe_path)) return false;
    char target[1200];
    if (!join_path(target, folder, name)) return false;
    if (!is_dir(folder)) return false;  // no product folder yet: nothing to keep beside it
    return write_path_file(target, text);
}

bool write_path_file(const char* path, const char* text) {
    if (!path || !*path) return false;
    if (!text || !*text) {
        // A file that was already absent counts as removed.
        if (::unlink(path) == 0 || errno == ENOENT) return true;
        codegen_note("could not remove %s: %s", path, std::strerror(errno));
        return false;
    }
    std::string error;
    if (platform::atomic_write_file(path, std::string(text) + "\n", error)) return true;
    codegen_note("could not write %s", error.c_str());
    return false;
}

// Only the value is quoted, so name must be a valid shell variable name. A null value is written
// as an empty one.
void bat_write_set(FILE* file, const char* name, const char* value) {
    if (!file || !name) return;
    const std::string line = std::string("export ") + name + "=" + platform::text_shell_quote(value ? value : "") + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
}
