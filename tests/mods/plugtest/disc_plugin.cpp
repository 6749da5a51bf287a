// test.disc: what PLUGTEST_DISC names, done from the activation callback (appends, replacements,
// file reads, resident packs) and once from a VBlank, when the game-facing disc view is live
// (sector count, tracks, whole sectors). Every result is a "plugtest: " line on stdout.
#include "tests/mods/plugtest/disc_plugin.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_counters.h"
#include "mods/runtime/disc_files.h"
#include "mods/runtime/disc_view.h"
#include "mods/runtime/resident_pack_store.h"
#include "mods/runtime/runtime_mods.h"
#include "psx/iso_handle.h"

namespace {

// Drives the mod disc calls according to a scenario name taken from the environment and prints
// what they answer. plugtest_disc_activation compares the name with the known scenarios and runs
// the matching helper; plugtest_disc_vblank later opens the image and shows the effect of the
// appends through the iso calls. What passes from one to the other lies in the runtime, not here,
// so the append must have happened before the view is read. A name that fits nothing, such as the
// empty one for an unset variable, makes both callbacks do nothing.
std::string scenario() {
    const char* v = std::getenv("PLUGTEST_DISC");
    return v ? v : "";
}

// The attribute lets the compiler check the arguments against the format string; GCC takes it in
// this place on a declaration but not on a definition.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("plugtest: ", stdout);
    std::vprintf(format, args);
    std::fputc('\n', stdout);
    // On a pipe stdout is block buffered, and a run that is killed would lose its last lines.
    std::fflush(stdout);
    va_end(args);
}

// 5,000 bytes are two sectors of 2,048 and 904 bytes of a third, so the file ends inside a sector.
// Values wrap at 256: index 20 gives 265 and so 9. The run test builds the same bytes for its
// comparison, so both formulas must change together.
std::vector<uint8_t> replacement() {
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 5);
    return bytes;
}

// Ten sectors, and with more one sector behind them.
void extents(bool more) {
    uint32_t first = 0, second = 0;
    const int a = psx_mod_append_disc_extent("ext", 0, 10, &first);
    say("extent %d %u", a, first);
    if (!more) return;
    // Byte 23,360 is where the first ten sectors of 2,336 bytes end, so this asks for the eleventh
    // sector of the same resource.
    const int b = psx_mod_append_disc_extent("ext", 10 * 2336, 1, &second);
    say("extent %d %u", b, second);
}

void cdda() {
    const PSXModCddaTrack two[] = {{"audio", 0, 1000, 0}, {"audio", 1000 * 2352, 500, 0}};
    uint32_t starts[3] = {}, counts[3] = {};
    const int a = psx_mod_append_cdda_tracks(two, 2, starts, counts);
    say("cdda %d %u %u %u %u", a, starts[0], counts[0], starts[1], counts[1]);
    // The middle entry has no resource and refers to track 2 of the mounted disc; the last names a
    // resource the run test does not provide. The answer arrays still hold the first batch's
    // values, so zeros in the next line show that the failing call cleared them.
    const PSXModCddaTrack failing[] = {{"audio", 0, 10, 0}, {nullptr, 0, 0, 2}, {"missing", 0, 10, 0}};
    const int b = psx_mod_append_cdda_tracks(failing, 3, starts, counts);
    say("batch %d %u %u %u", b, starts[0], starts[1], counts[1]);
}

void cdda_stock() {
    const PSXModCddaTrack stock[] = {{nullptr, 0, 0, 2}};
    uint32_t start = 0, count = 0;
    const int c = psx_mod_append_cdda_tracks(stock, 1, &start, &count);
    say("stock %d %u %u", c, start, count);
}

void replace(bool twice) {
    const std::vector<uint8_t> bytes = replacement();
    uint32_t lba = 0;
    int ok = psx_mod_replace_disc_file("DATA.BIN", bytes.data(), uint32_t(bytes.size()), &lba);
    say("replace %d %u", ok, lba);
    if (twice) {
        // The same file in lower case, replaced again. The number of cooked writes tells whether
        // the second patch took the place of the first or was added to it.
        ok = psx_mod_replace_disc_file("data.bin", bytes.data(), uint32_t(bytes.size()), &lba);
        say("replace %d %u patches %zu", ok, lba, KestrivelV4::state().cooked_disc_writes.size());
    }
    const uint64_t opens = KestrivelV4::mod_disc_file_image_opens();
    std::vector<uint8_t> back(bytes.size());
    uint32_t size = 0, need = 0;
    int read = 0, small = 0;
    {
        // The sessions nest, and the last read comes after the inner one has ended while the outer
        // one lives. Letting go of the image with the inner session would show up as a second
        // open.
        KestrivelV4::ModDiscReadSession outer;
        {
            KestrivelV4::ModDiscReadSession inner;
            psx_mod_read_disc_file("DATA.BIN", nullptr, 0, &need);
            read = psx_mod_read_disc_file("DATA.BIN", back.data(), uint32_t(back.size()), &size);
        }
        // Offers 4,999 bytes for a file of 5,000. It uses the same buffer, so "same" below also
        // requires that this call did not spoil the contents.
        small = psx_mod_read_disc_file("DATA.BIN", back.data(), uint32_t(back.size() - 1), &need) ? 1 : 0;
    }
    say("read %d %u %s small %d opens %llu", read, size, back == bytes ? "same" : "differs", small,
        static_cast<unsigned long long>(KestrivelV4::mod_disc_file_image_opens() - opens));
    // Shows which spellings the lookup accepts. The answers are declared inside the loop, so a
    // failed lookup cannot print the extent of the path before it.
    for (const char* path : {"\\data.bin", "//Data.Bin", "DATA.BIN;1", ""}) {
        uint32_t at = 0, n = 0;
        const int found = psx_mod_disc_file_extent(path, &at, &n);
        say("extent of [%s] %d %u %u", path, found, at, n);
    }
    std::vector<uint8_t> out;
    uint32_t at = 0, n = 0;
    std::string error;
    // The limit of 4,096 lies below the 5,000 bytes of the replaced file, so the text in error is
    // the result wanted here.
    KestrivelV4::mod_runtime_read_disc_file_sectors("DATA.BIN", 4096, out, at, n, &error);
    say("capped %s", error.c_str());
}

int s_derive_calls = 0;
// Puts nothing into the sink; its use is the call count, which stays 0 when the pack comes from
// the cache.
int32_t derive(PSXResidentSink*, uint32_t, const uint8_t*, uint32_t, uint32_t, void*) {
    ++s_derive_calls;
    return 1;
}

// A name that is not in the snapshot answers 0, the same as a counter that stands at zero. The
// loop stops at 128 even if the returned number is larger, since the arrays end there.
unsigned long long counter(const char* name) {
    static char names[128][96];
    uint64_t counts[128], last[128], overflow = 0;
    const int n = psx_mod_counters_snapshot(names, counts, last, 128, &overflow);
    for (int i = 0; i < n && i < 128; ++i)
        if (std::strcmp(names[i], name) == 0) return counts[i];
    return 0;
}

void resident() {
    const PSXResidentFile files[] = {{"RES.BIN", 2049, nullptr}};
    PSXResidentSpec spec{};
    spec.struct_size = sizeof spec;
    spec.title = "plugtest";
    spec.format = "fmt";
    spec.files = files;
    spec.file_count = 1;
    spec.derive = derive;
    const PSXResidentPack* pack = psx_resident_prepare(&spec);
    char status[2048];
    const size_t n = psx_resident_status_json(status, sizeof status);
    say("resident %s derive %d files %u rejected %llu status %s", pack ? "pack" : "none", s_derive_calls,
        psx_resident_file_count(pack), counter("resident.cache_rejected"), n ? status : "?");
}

// 8,193 events (a short run: 2), the first with a quote and byte 0x01 in its name, the last unnamed.
void events(bool short_run) {
    psx_resident_record("say \"hi\"\x01", 3, 20, 2048, 1);
    // i runs from 1 to 8,191, which with the records before and after the loop makes 8,193; the
    // bound of 1 in a short run skips the loop.
    for (int i = 1; i < (short_run ? 1 : 8192); ++i) psx_resident_record("read", i, uint32_t(i), 2048, 0);
    psx_resident_record(nullptr, -1, 0, 0, 0);
}

// The game-facing view of the mounted image, once.
void view() {
    const char* path = std::getenv("PLUGTEST_DISC_IMAGE");
    IsoHandle h = path ? iso_open(path) : nullptr;
    if (!h) return say("view: no image");
    say("view sectors %d tracks %d", iso_sector_count(h), iso_track_count(h));
    uint8_t raw[2352] = {};
    // In the run test's extent scenario the disc has exactly 200,000 sectors, so this is the first
    // appended one. raw starts zeroed, so a read that delivers nothing prints zeros.
    const int read = iso_read_raw_sector(h, 200000, raw, sizeof raw);
    if (scenario() == "cdda-stock") {
        uint8_t appended[2352] = {}, stock[2352] = {};
        // The appended track starts at 150, so sector 155 lies five sectors into it and is
        // compared with the same place in the disc's own track 2.
        const int a = iso_read_cdda_sector(h, 155, appended, sizeof appended);
        const int b = iso_read_raw_sector(h, uint32_t(iso_track_start_lba(h, 2)) + 5, stock, sizeof stock);
        say("view redirect %d %d %s", a, b, std::memcmp(appended, stock, sizeof stock) == 0 ? "same" : "differs");
    }
    say("view raw %d %02x %02x %02x %02x %02x %02x %02x %02x", read, raw[0], raw[1], raw[10], raw[11], raw[12], raw[13],
        raw[14], raw[15]);
    const int tracks = iso_cdda_track_count(h);
    // Track 0 is asked for as well: the run test expects the end of the audio there, 1,150 + 500 =
    // 1,650.
    say("view cdda %d %d %d %d %d", tracks, iso_cdda_track_start_lba(h, 1), iso_cdda_track_start_lba(h, 2),
        iso_cdda_track_start_lba(h, 3), iso_cdda_track_start_lba(h, 0));
    iso_close(h);
}

}  // namespace

void plugtest_disc_activation() {
    const std::string what = scenario();
    if (what == "extent" || what == "extent-limit") extents(what == "extent-limit");
    if (what == "cdda") cdda();
    if (what == "cdda-stock") cdda_stock();
    if (what == "replace" || what == "replace2") replace(what == "replace2");
    // A plain report run prepares a pack and then records events; report-short records events
    // without a pack.
    if (what == "resident" || what == "report") resident();
    if (what == "report" || what == "report-short") events(what == "report-short");
}

void plugtest_disc_vblank() {
    static bool done = false;
    if (done) return;
    // Set before the view is taken, so a run that finds no image does not try again at the next
    // VBlank.
    done = true;
    if (scenario().compare(0, 6, "extent") == 0 || scenario().compare(0, 4, "cdda") == 0) view();
}
