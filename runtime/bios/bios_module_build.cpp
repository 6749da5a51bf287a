// Acquiring a recompiled BIOS module: recognising the image, the cache, the overlay toolchain probe
// and the one-time build through the external builder, whose output becomes progress reports.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "codegen/overlay_autocompile.h"
#include "codegen/overlay_loader.h"
#include "codegen/setup_host_process.h"
#include "platform/child_process.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "psx/bios_module.h"
#include "psx/checksum.h"
#include "runtime/bios/bios_module_internal.h"

namespace {

namespace fs = std::filesystem;

// Resolves a BIOS image file to a usable backend, trying the cheapest source first: a backend
// already registered, then a cached module, then a run of the external builder whose result is
// loaded like a cached one. The image is identified by CRC-32 and size, and both also settle which
// module file is looked for. During a build the child's output flows in chunks through the line
// splitter, then the stage table, then the sink held in two file-level pointers. These are
// unlocked and called from the building thread, so the sink has to be set before acquiring.
constexpr size_t kCommandBudget = 6143;
constexpr size_t kLineLimit = 1023;
constexpr size_t kSinkTextLimit = 199;

PsxBiosModuleProgress s_progress_fn = nullptr;
void* s_progress_ctx = nullptr;

// Meaningful only after probe() returned true. An empty gcc with use_gcc set means gcc is
// available but compiler.txt named no usable path.
struct Toolchain {
    std::string folder, python, script, builder, tcc, gcc;
    bool has_tcc = false, use_gcc = false;
};

bool regular_file(const std::string& path) { return bios_module_regular_file(path.c_str()); }

// The toolchain's own copy of a program, else the one on PATH.
std::string own_or_path(const std::string& own, const char* name) {
    return regular_file(own) ? own : find_on_path(name);
}

// Python, the script and the builder are all required, while either compiler will do. A false
// return can leave t partly filled.
bool probe(const char* root, Toolchain& t) {
    if (!root || !*root) return false;
    t.folder = std::string(root) + "/overlay_toolchain";
    t.python = own_or_path(t.folder + "/python/python3", "python3");
    t.script = t.folder + "/bios_module_build.py";
    t.builder = t.folder + "/kestrivel-bios";
    if (!regular_file(t.python) || !regular_file(t.script) || !regular_file(t.builder)) return false;
    t.tcc = own_or_path(t.folder + "/tcc/tcc", "tcc");
    t.has_tcc = regular_file(t.tcc);
    // Optional file: only its first line counts, and trailing blanks are cut, so "/usr/bin/gcc \r"
    // gives /usr/bin/gcc. A path that is no regular file is ignored, leaving gcc empty.
    if (std::ifstream in(t.folder + "/compiler.txt"); in) {
        std::string line;
        std::getline(in, line);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (regular_file(line)) t.gcc = line;
    }
    // gcc wins over tcc whenever both are present.
    t.use_gcc = !t.gcc.empty() || autocompile_toolchain_available();
    return t.use_gcc || t.has_tcc;
}

bool bundled_backend_registered() {
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image && psx_bios_registry[i]->image->bundled) return true;
    return false;
}

void progress(float fraction, const char* text) {
    if (s_progress_fn) s_progress_fn(s_progress_ctx, fraction, text);
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// One line of the builder's output as a progress report.
void report_line(const std::string& raw) {
    // A text stops at a NUL byte, as every text handed on does.
    const std::string text = raw.substr(0, raw.find('\0'));
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return;
    std::string line = text.substr(start);
    // These lines are kept from the sink only; the acquiring loop has already echoed them to
    // stdout.
    if (line.find("opcode 0x2F") != std::string::npos || !s_progress_fn) return;
    const size_t last = line.find_last_not_of("\r\n");
    // Trailing line breaks go first, then the cap applies: 300 characters become 199, and a lone
    // "\r" becomes empty and is dropped.
    line.resize(last == std::string::npos ? 0 : std::min(last + 1, kSinkTextLimit));
    if (line.empty()) return;
    struct Stage {
        const char* prefix;
        float fraction;
        const char* text;  // null: the line itself
    };
    // Matched after leading spaces are stripped, so "  compile: x" reports 0.30 with the fixed
    // text, while a "dump:" line is shown as it came.
    static const Stage stages[] = {
        {"dump:", 0.05f, nullptr},
        {"emit:", 0.15f, "Recompiling your BIOS image\u2026"},
        {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)\u2026"},
        {"self-check:", 0.90f, "Checking the built backend\u2026"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
    };
    for (const Stage& s : stages)
        if (starts_with(line, s.prefix)) return progress(s.fraction, s.text ? s.text : line.c_str());
    // A negative fraction marks text that belongs to no stage.
    progress(-1.0f, line.c_str());
}

// create_directories also returns false when the folder already exists, so the error code decides
// the result.
bool make_parent_folders(const std::string& file) {
    std::error_code ec;
    fs::create_directories(fs::path(file).parent_path(), ec);
    return !ec;
}

}  // namespace

// Chunk borders don't matter, because line_ survives between calls: "emi" followed by "t: a\n" is
// reported as one "emit:" line.
void BiosBuilderLines::feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            finish();
            continue;
        }
        line_ += data[i];
        if (line_.size() >= kLineLimit) finish();
    }
}

// With nothing pending this reports nothing, so blank lines and a final call after a line break
// are harmless.
void BiosBuilderLines::finish() {
    report_line(line_);
    line_.clear();
}

void psx_bios_module_set_progress(PsxBiosModuleProgress fn, void* context) {
    s_progress_fn = fn;
    s_progress_ctx = context;
}

int psx_bios_module_supported(const char* exe_dir) {
    Toolchain t;
    return bundled_backend_registered() && exe_dir && *exe_dir && probe(exe_dir, t) ? 1 : 0;
}

// Reads and checksums the whole image on each call. A 1 means only that the module file exists;
// loading it may still be refused.
int psx_bios_module_is_cached(const char* image_path, const char* root) {
    if (!image_path || !root) return 0;
    std::string bytes, why;
    if (!platform::read_input_file(image_path, 8u << 20, bytes, why) || bytes.empty()) return 0;
    const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
    const PsxKnownBiosImage* k = bios_module_known_image(crc, uint32_t(bytes.size()));
    char path[1400];
    return k && psx_bios_module_cache_path(root, k->file_stem, crc, path, sizeof path) && regular_file(path) ? 1 : 0;
}

// Blocks until the builder exits if a build is needed. err is written only on failure, so callers
// should test the returned pointer rather than the text.
const PsxBiosBackend* psx_bios_module_acquire(const char* image_path, const char* root, int build_allowed, char* err,
                                              uint32_t err_size) {
    if (!bundled_backend_registered()) return bios_module_fail(err, err_size, "no bundled backend (setup host)");
    std::string bytes, why;
    if (!image_path || !platform::read_input_file(image_path, 8u << 20, bytes, why) || bytes.empty())
        return bios_module_fail(err, err_size, "cannot read the BIOS file");
    const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
    const PsxKnownBiosImage* known = bios_module_known_image(crc, uint32_t(bytes.size()));
    if (!known) return bios_module_fail(err, err_size, "no shipped profile matches this image (size/CRC)");
    // A module loaded earlier in this process is found here, so acquiring the same image again
    // neither reopens nor rebuilds it.
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosImage* img = psx_bios_registry[i]->image;
        if (img && img->crc32 == crc && img->size == 524288u) return psx_bios_registry[i];
    }
    char module[1400];
    if (!psx_bios_module_cache_path(root, known->file_stem, crc, module, sizeof module))
        return bios_module_fail(err, err_size, "cache path too long");
    if (regular_file(module)) {
        char load_err[512] = "";
        if (const PsxBiosBackend* b = psx_bios_module_load(module, load_err, sizeof load_err)) return b;
        bios_module_note("cached module %s rejected: %s (rebuilding)", module, load_err);
        // Once the rejected file is gone, the existence check after the build can only be met by a
        // newly written one.
        std::error_code ec;
        fs::remove(module, ec);
    }
    if (!build_allowed) return bios_module_fail(err, err_size, "not built yet");
    Toolchain t;
    if (!probe(root, t))
        return bios_module_fail(err, err_size, "no overlay toolchain beside the executable (or no compiler)");
    make_parent_folders(module);

    // The flavor and architecture passed here are also part of the module path, so the output
    // matches the folder it is cached in.
    std::vector<std::string> argv = {t.python,      t.script,
                                     "--dump",      image_path,
                                     "--toolchain", t.folder,
                                     "--stem",      known->file_stem,
                                     "--out",       module,
                                     "--flavor",    std::to_string(kPsxBiosModuleFlavor),
                                     "--arch-abi",  overlay_loader_arch_abi(),
                                     "--compiler",  t.use_gcc ? "gcc" : "tcc"};
    // Without gcc, probe() has guaranteed a tcc path. With gcc, a path is passed only if
    // compiler.txt supplied one.
    if (!t.use_gcc) {
        argv.push_back("--tcc");
        argv.push_back(t.tcc);
    } else if (!t.gcc.empty()) {
        argv.push_back("--gcc");
        argv.push_back(t.gcc);
    }
    if (command_line_length(argv) > kCommandBudget) return bios_module_fail(err, err_size, "build command too long");
    std::string shown;
    // The quotes are for the log only; the child is given argv itself.
    for (const std::string& a : argv) shown += (shown.empty() ? "\"" : " \"") + a + "\"";

    bios_module_note("building %s backend from %s with %s (one-time; this can take a while)", known->file_stem,
                     image_path, t.use_gcc ? "gcc" : "tcc");
    progress(0.02f, "Starting the BIOS build\u2026");
    platform::log_raw_stdout("psx_bios_module: %s\n", shown.c_str());

    // Its output comes back on one pipe; every chunk is echoed and split into progress lines.
    platform::ChildSpec builder;
    builder.argv = argv;
    builder.env = platform::environment_with({}, {});
    builder.nice_increment = 10;
    const platform::StartedChild child = platform::start_child(builder);
    // Stays -1 if the child never starts, which then ends in the "exited -1" message.
    int code = -1;
    if (child.pid > 0) {
        BiosBuilderLines lines;
        char chunk[511];
        // Drains the pipe to its end before waiting for the child: a builder blocked on a full
        // pipe would never exit. An interrupted read is retried; any other error ends the loop
        // like end of output.
        for (;;) {
            const ssize_t n = read(child.output_fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::fwrite(chunk, 1, size_t(n), stdout);
            std::fflush(stdout);
            lines.feed(chunk, size_t(n));
        }
        // Reports a last line that had no line break.
        lines.finish();
        close(child.output_fd);
        code = platform::wait_child(child.pid);
    }
    if (code == 0) {
        if (!regular_file(module))
            return bios_module_fail(err, err_size, "builder reported success but wrote no module");
        char load_err[512] = "";
        if (const PsxBiosBackend* b = psx_bios_module_load(module, load_err, sizeof load_err)) return b;
        // The rejected file stays on disk; the next acquire fails to load it, removes it and may
        // build again.
        return bios_module_fail(err, err_size, "freshly built module rejected: %s", load_err);
    }
    return bios_module_fail(err, err_size, "bios_module_build.py exited %d (see log above)", code);
}
