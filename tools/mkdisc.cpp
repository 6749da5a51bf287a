// mkdisc: builds fixture disc images for tests (see usage below).
#include "tools/mkdisc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Goes to stdout for --help, where it is a normal answer with exit status 0. Complaints about
// unknown options, missing or bad values and a second OUTPUT append it and go to stderr through
// fail.
const char kUsage[] =
    "usage: mkdisc [options] OUTPUT\n"
    "Builds a test disc with an ISO 9660 file system.\n"
    "  OUTPUT ending in .iso   cooked image of 2048-byte sectors\n"
    "  OUTPUT ending in .bin   raw Mode 2 Form 1 image (2352-byte sectors), no cue sheet\n"
    "  OUTPUT ending in .cue   cue sheet plus raw track file(s) beside it; allows audio tracks\n"
    "  OUTPUT ending in .rng   a CD-ROM random tape of --tape-words words (no disc)\n"
    "Options:\n"
    "  --root DIR          add every file below DIR (names upper-cased, sub-folders kept)\n"
    "  --file DISC=HOST    add the host file HOST under the disc name DISC (e.g. DIR/A.BIN=a.bin)\n"
    "  --text DISC=TEXT    add a file holding TEXT (\\n and \\r are turned into line ends)\n"
    "  --volume-id ID      volume identifier (default KESTRIVEL)\n"
    "  --min-sectors N     pad the data track to at least N sectors\n"
    "  --postgap N         POSTGAP of N sectors after the data track\n"
    "  --index0 N          following audio tracks store N pregap sectors before INDEX 01 (INDEX 00)\n"
    "  --pregap N          following audio tracks get a PREGAP of N unstored sectors\n"
    "  --audio PCM         add a CD-DA track from 16-bit little-endian stereo PCM (repeatable)\n"
    "  --audio-sectors N   add a CD-DA track of N sectors of a test pattern (repeatable)\n"
    "  --tape-words N      words of a .rng tape (default 1000)\n"
    "  --tape-seed N       seed of a .rng tape's words (default 1)\n"
    "  --split             one FILE per track, named \"STEM (Track NN).bin\"\n"
    "  --help              this text\n";

// Replaces whatever out held with the raw bytes of the file. istreambuf_iterator reads without
// skipping white space, which binary data needs. An empty file gives an empty vector and still
// counts as success.
bool read_host(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Knows two escapes only; a backslash before another character, or at the end of the text, is
// copied as it stands. There is no escape for the backslash itself: two backslashes and an n give
// one backslash and a line feed, since the second backslash pairs with the n.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == 'r')) {
            out.push_back(s[i + 1] == 'n' ? '\n' : '\r');
            // The letter belongs to the escape just written, so it is stepped over here.
            ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The whole text has to be a decimal number: empty text fails on *text, and "12x" fails because
// end stops at the x. out is written only on success, so a caller's default survives a refusal.
bool parse_count(const char* text, uint32_t& out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v > 0xFFFFFFFFul) return false;
    out = uint32_t(v);
    return true;
}

// The return value is the exit status, so main can report and leave with a single return
// fail(...).
int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

}  // namespace

// Arguments are handled strictly from left to right, and host files are read while parsing, so an
// unreadable input ends the run before output is written. OUTPUT may stand anywhere among the
// options.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    mkdisc::DiscSpec spec;
    std::string output;
    // index0 and pregap are running settings: each new audio track copies the values current at
    // that moment. With "--audio-sectors 10 --index0 150 --audio-sectors 10" the first track has
    // no stored pregap and the second has 150 sectors.
    uint32_t index0 = 0, pregap = 0, tape_words = 1000, tape_seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i onto the value, so the loop's own ++i then continues with the argument after it.
        // Gives null when the option was the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // rfind with position 0 can match at the start only, which makes this a prefix test.
        if (a.rfind("--", 0) != 0) {
            if (!output.empty()) return fail("mkdisc: more than one OUTPUT given\n" + std::string(kUsage));
            output = a;
            continue;
        }
        if (a == "--split") {
            spec.split = true;
            continue;
        }
        // Whatever gets this far consumes the next argument, so an option without a value has to
        // be handled above this line.
        const char* v = value();
        if (!v) return fail("mkdisc: " + a + " needs a value\n" + std::string(kUsage));
        uint32_t n = 0;
        if (a == "--root") {
            std::error_code ec;
            fs::recursive_directory_iterator it(v, ec), end;
            if (ec) return fail("mkdisc: cannot list \"" + std::string(v) + "\": " + ec.message());
            for (; it != end; it.increment(ec)) {
                if (ec) return fail("mkdisc: cannot list \"" + std::string(v) + "\": " + ec.message());
                // Folders are not added themselves. build_iso creates them from the file paths, so
                // a folder with no files below it does not appear on the disc.
                if (!it->is_regular_file()) continue;
                mkdisc::IsoFile f;
                // The disc path is relative to DIR and uses forward slashes, the separator
                // build_iso splits on: with --root disc, disc/DATA/A.BIN becomes DATA/A.BIN.
                f.path = fs::relative(it->path(), v).generic_string();
                if (!read_host(it->path().string(), f.data))
                    return fail("mkdisc: cannot read \"" + it->path().string() + "\"");
                spec.files.push_back(std::move(f));
            }
        } else if (a == "--file" || a == "--text") {
            const std::string s = v;
            // The first '=' splits the argument, so the value may hold more of them: "A.TXT=x=1"
            // makes A.TXT with the text "x=1". An empty disc name is refused.
            const std::size_t eq = s.find('=');
            if (eq == std::string::npos || eq == 0)
                return fail("mkdisc: " + a + " wants DISC=VALUE, got \"" + s + "\"");
            mkdisc::IsoFile f;
            f.path = s.substr(0, eq);
            if (a == "--file") {
                if (!read_host(s.substr(eq + 1), f.data))
                    return fail("mkdisc: cannot read \"" + s.substr(eq + 1) + "\"");
            } else {
                const std::string text = unescape(s.substr(eq + 1));
                f.data.assign(text.begin(), text.end());
            }
            // Order matters for duplicates: when two entries have the same disc path, build_iso
            // keeps the later one, so a --file after --root replaces a file from the tree.
            spec.files.push_back(std::move(f));
        } else if (a == "--volume-id") {
            spec.iso.volume_id = v;
        } else if (a == "--audio") {
            mkdisc::AudioTrack t;
            if (!read_host(v, t.pcm)) return fail("mkdisc: cannot read \"" + std::string(v) + "\"");
            t.index0 = index0;
            t.pregap = pregap;
            spec.audio.push_back(std::move(t));
        } else if (parse_count(v, n)) {
            // These options share one numeric parse. An unknown option also comes through here: it
            // is reported as unknown if its value is a number, and as a bad value otherwise.
            if (a == "--min-sectors") {
                spec.iso.min_sectors = n;
            } else if (a == "--postgap") {
                spec.data_postgap = n;
            } else if (a == "--tape-words") {
                tape_words = n;
            } else if (a == "--tape-seed") {
                tape_seed = n;
            } else if (a == "--index0") {
                index0 = n;
            } else if (a == "--pregap") {
                pregap = n;
            } else if (a == "--audio-sectors") {
                mkdisc::AudioTrack t;
                // The seed is the track's place among the audio tracks, counting those from
                // --audio too, so pattern tracks on one disc get different seeds.
                t.pcm = mkdisc::pattern_pcm(n, uint32_t(spec.audio.size() + 1));
                t.index0 = index0;
                t.pregap = pregap;
                spec.audio.push_back(std::move(t));
            } else {
                return fail("mkdisc: unknown option " + a + "\n" + std::string(kUsage));
            }
        } else {
            return fail("mkdisc: bad value \"" + std::string(v) + "\" for " + a + "\n" + std::string(kUsage));
        }
    }
    if (output.empty()) return fail(kUsage);
    std::string error;
    // A tape is not a disc: the files, tracks and ISO options collected in spec play no part in
    // it, and write_disc would refuse the extension.
    if (fs::path(output).extension() == ".rng") {
        if (!mkdisc::write_cd_random_tape(mkdisc::pattern_words(tape_words, tape_seed), output, error)) return fail(error);
        return 0;
    }
    if (!mkdisc::write_disc(spec, output, error)) return fail(error);
    return 0;
}
