// mkroute: writes input-route files (PSXRTI1, PSXRTI2, PSXRTI3) for tests.
//
//   mkroute OUT --version 1|2|3 [records...] [extension entries...]
//
// Records, in frame order, each COUNT frames long:
//   --step COUNT:WORD                              a digital record
//   --dstep COUNT:WORD:B0:B1:B2:B3:ANALOG          a DualShock record (stick bytes in file order)
//   --pstep COUNT:WORD1:WORD2                      a two-pad record (adds a two-port layout)
// Version-3 extension entries:
//   --layout COUNT:DEV1[:DEV2]   --marker FRAME:KIND   --checkpoint FRAME:CYCLE:SHA256HEX
//   --identity PIN:SERIAL:BIOS:BOOTMODE:KIND:DIGESTHEX   --event FRAME:KIND:DISC
//   --disc KIND:DIGESTHEX   --capacity   --tag TAG:PAYLOADHEX
// Numbers take C prefixes (0x...). Checkpoint page hashes are written as zeros.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns command-line options into one binary route file, built in memory and written at the end.
// The option loop appends input records to one buffer and extension entries to another, while the
// layout, events and discs are gathered apart, because each of them becomes a single entry after
// the loop. The header is put together last, when the frame count and the extension size are
// known. The helpers write integers low byte first, and a bad argument ends the program through
// this function with status 2.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "mkroute: %s\n", why.c_str());
    std::exit(2);
}

// Empty fields are kept, so "1::2" gives three fields and an empty string gives one. The field
// counts checked in main depend on this.
std::vector<std::string> fields(const std::string& s) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t c = s.find(':', at);
        out.push_back(s.substr(at, c == std::string::npos ? std::string::npos : c - at));
        if (c == std::string::npos) return out;
        at = c + 1;
    }
}

uint64_t num(const std::string& s) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // An empty string needs its own test: strtoull stops at once on the final zero byte, so *end
    // alone would let it pass as 0. Base 0 also means that a leading 0 is octal: "010" is 8.
    if (s.empty() || *end) fail("not a number: " + s);
    return v;
}

std::vector<uint8_t> hex(const std::string& s) {
    if (s.size() % 2) fail("odd hex length: " + s);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < s.size(); i += 2) out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Low byte first: 0x201 is written as 01 02 00 00.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// The stored length leaves out the padding. A 5-byte payload takes 8 + 5 = 13 bytes and three
// zeros bring it to 16, with 5 as its length. Padding by the total size works because ext starts
// empty and each entry leaves it a multiple of 4.
void entry(std::vector<uint8_t>& ext, uint32_t tag, const std::vector<uint8_t>& payload) {
    put32(ext, tag);
    put32(ext, uint32_t(payload.size()));
    ext.insert(ext.end(), payload.begin(), payload.end());
    while (ext.size() % 4) ext.push_back(0);
}

// No terminator is added; the entry's length marks the end of the text.
std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The result is 36 bytes: the kind, three zeros and the 32-byte digest.
std::vector<uint8_t> digest_entry(const std::string& kind, const std::string& digest) {
    std::vector<uint8_t> p = {uint8_t(num(kind)), 0, 0, 0};
    const std::vector<uint8_t> d = hex(digest);
    if (d.size() != 32) fail("a digest has 64 hex digits");
    p.insert(p.end(), d.begin(), d.end());
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help")) {
        std::printf("usage: mkroute OUT --version 1|2|3 [--step|--dstep|--pstep ...] [extension entries]\n");
        return argc < 2 ? 2 : 0;
    }
    const std::string out = argv[1];
    int version = 3;
    uint32_t frames = 0, record_size = 8;
    bool two = false;
    std::vector<uint8_t> records, ext, layout;
    std::vector<std::vector<uint8_t>> events, discs;
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        // Handled before the check for a value, since this option takes none and may stand last.
        if (opt == "--capacity") {
            std::vector<uint8_t> p;
            put32(p, 1);
            put32(p, 4000000);
            entry(ext, 0x204, p);
            continue;
        }
        if (i + 1 >= argc) fail("missing value after " + opt);
        const std::vector<std::string> f = fields(argv[++i]);
        // Captures f and opt by reference, so it checks the option of the current round.
        auto need = [&](size_t n) {
            if (f.size() != n) fail(opt + " takes " + std::to_string(n) + " fields");
        };
        if (opt == "--version") {
            need(1);
            version = int(num(f[0]));
        } else if (opt == "--step" || opt == "--dstep" || opt == "--pstep") {
            need(opt == "--step" ? 2 : opt == "--dstep" ? 7 : 3);
            // The header has one record size for the whole file, taken from the last record
            // option. It must equal what the loop below writes: 4 + 2 + 2 = 8 bytes for a step, 4
            // + 2 + 5 + 1 or 4 + 2 + 2 + 2 + 2 = 12 for the others.
            record_size = opt == "--step" ? 8 : 12;
            two = opt == "--pstep";
            for (uint64_t n = num(f[0]); n > 0; --n) {
                // Frames are numbered from 1 and run on across options: a COUNT of 3 and then one
                // of 2 give frames 1 to 5. A COUNT of 0 writes nothing.
                put32(records, ++frames);
                put16(records, uint32_t(num(f[1])));
                if (opt == "--step") {
                    put16(records, 0);
                } else if (opt == "--dstep") {
                    for (int k = 2; k < 7; ++k) records.push_back(uint8_t(num(f[k])));
                    records.push_back(0);
                } else {
                    put16(records, 0);
                    put16(records, uint32_t(num(f[2])));
                    put16(records, 0);
                }
            }
        } else if (opt == "--layout") {
            if (f.size() < 2) fail("--layout takes COUNT:DEV...");
            // A repeated option replaces the earlier layout. COUNT is written as given and not
            // compared with the number of devices.
            layout = {uint8_t(num(f[0])), 0, 0, 0};
            for (size_t k = 1; k < f.size(); ++k) layout.push_back(uint8_t(num(f[k])));
        } else if (opt == "--marker") {
            need(2);
            std::vector<uint8_t> p;
            put32(p, uint32_t(num(f[0])));
            p.insert(p.end(), {uint8_t(num(f[1])), 0, 0, 0});
            entry(ext, 0x80000110, p);
        } else if (opt == "--checkpoint") {
            need(3);
            std::vector<uint8_t> p;
            put32(p, uint32_t(num(f[0])));
            put32(p, 0);
            const uint64_t cycle = num(f[1]);
            put32(p, uint32_t(cycle));
            put32(p, uint32_t(cycle >> 32));
            const std::vector<uint8_t> d = hex(f[2]);
            if (d.size() != 32) fail("a digest has 64 hex digits");
            p.insert(p.end(), d.begin(), d.end());
            // The fields so far take 4 + 4 + 8 + 32 = 48 bytes; the resize adds 4096 zero bytes
            // for the page hashes.
            p.resize(4144, 0);
            entry(ext, 0x80000111, p);
        } else if (opt == "--identity") {
            need(6);
            // Entries go out in tag order, not in field order: the digest, given last on the
            // command line, is written third.
            entry(ext, 0x80000101, text(f[0]));
            entry(ext, 0x80000102, text(f[1]));
            entry(ext, 0x80000103, digest_entry(f[4], f[5]));
            entry(ext, 0x80000104, text(f[2]));
            entry(ext, 0x80000105, text(f[3]));
        } else if (opt == "--event") {
            need(3);
            std::vector<uint8_t> p;
            put32(p, uint32_t(num(f[0])));
            p.insert(p.end(), {uint8_t(num(f[1])), uint8_t(num(f[2])), 0, 0});
            events.push_back(p);
        } else if (opt == "--disc") {
            need(2);
            discs.push_back(digest_entry(f[0], f[1]));
        } else if (opt == "--tag") {
            need(2);
            // Tag and payload go in unchecked, so a test can write entries that no other option
            // makes.
            entry(ext, uint32_t(num(f[0])), hex(f[1]));
        } else {
            fail("unknown option " + opt);
        }
    }
    // Decided after the loop so that an explicit layout wins wherever it stands. Because it fills
    // ext, a two-pad route needs version 3.
    if (two && layout.empty()) layout = {2, 0, 0, 0, 1, 1};
    if (!layout.empty()) entry(ext, 0x201, layout);
    if (!events.empty()) {
        std::vector<uint8_t> p;
        put32(p, uint32_t(events.size()));
        for (const auto& e : events) p.insert(p.end(), e.begin(), e.end());
        entry(ext, 0x202, p);
    }
    if (!discs.empty()) {
        std::vector<uint8_t> p;
        put32(p, uint32_t(discs.size()));
        for (const auto& d : discs) p.insert(p.end(), d.begin(), d.end());
        entry(ext, 0x203, p);
    }
    // The fixed header is 8 + 4 * 4 = 24 bytes; version 3 adds the extension size and the entries
    // before the records. Two digital frames in version 2 make 24 + 2 * 8 = 40 bytes.
    std::vector<uint8_t> file = {'P', 'S', 'X', 'R', 'T', 'I', uint8_t('0' + version), 0};
    put32(file, uint32_t(version));
    put32(file, record_size);
    put32(file, frames);
    put32(file, 0);
    if (version == 3) {
        put32(file, uint32_t(ext.size()));
        file.insert(file.end(), ext.begin(), ext.end());
    } else if (!ext.empty()) {
        fail("extension entries need version 3");
    }
    file.insert(file.end(), records.begin(), records.end());
    FILE* f = std::fopen(out.c_str(), "wb");
    // The result of fclose counts too, because buffered bytes may reach the disk only then and a
    // full disk would show up there.
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0)
        fail("cannot write " + out);
    return 0;
}
