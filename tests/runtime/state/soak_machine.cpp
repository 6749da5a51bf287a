#include "tests/runtime/state/soak_machine.h"

#include <zlib.h>

#include <cstring>

#include "psx/memory.h"
#include "psx/state_hooks.h"
#include "tools/mkdisc.h"

namespace soak {

namespace {
Probe s_probe;
int s_calls = 0;
// The guest loops with interrupts off after its mailbox until the host writes "EXIT".
void call_probe(CPUState* cpu, uint32_t hint) {
    ++s_calls;
    if (s_probe) s_probe(cpu, hint);
    uint8_t* ram = memory_get_ram_ptr();
    uint32_t done = 0;
    std::memcpy(&done, ram + 0xF0038u, 4);
    if (done == 0x454E4F44u) std::memcpy(ram + 0xF0400u, "EXIT", 4);
}
void install() {
    g_state_hooks.savestate_poll = call_probe;
    g_psx_savestate_pending = 1;
}
}  // namespace

void run(Run& out, Probe probe) {
    const std::filesystem::path exe = testsupport::guest_exe("state_soak");
    mkdisc::DiscSpec spec;
    spec.files.push_back({"SOAK.EXE", testsupport::read_file(exe)});
    const std::string disc = (out.dir / "soak.iso").string();
    if (!mkdisc::write_disc(spec, disc, out.error)) return;
    const std::string cards = (out.dir / "cards").string();
    std::filesystem::create_directories(cards);
    PsxRunOptions options;
    options.disc_path = disc.c_str();
    options.memcard_dir = cards.c_str();
    options.cards[0] = MemcardSlotConfig{"card1.mcd", 1};
    options.prepare = install;
    s_probe = std::move(probe);
    s_calls = 0;
    out.ok = psx_run_exe(exe.string(), &out.result, out.error, options);
    s_probe = nullptr;
    out.polls = s_calls;
    g_psx_savestate_pending = 0;
    g_state_hooks = psx_state_hooks_defaults();
}

std::vector<uint32_t> mailbox(const PsxRunResult& r) {
    return std::vector<uint32_t>(r.results, r.results + (r.mailbox_count < 252 ? r.mailbox_count : 252));
}

bool parse(const uint8_t* bytes, size_t size, Container& out) {
    if (size < 36) return false;
    std::memcpy(out.header, bytes, 36);
    out.sections.clear();
    size_t pos = 36;
    for (uint32_t i = 0; i < out.header[7]; ++i) {
        if (size - pos < 16) return false;
        Section s;
        uint64_t length;
        std::memcpy(&s.id, bytes + pos, 4);
        std::memcpy(&s.encoding, bytes + pos + 4, 4);
        std::memcpy(&length, bytes + pos + 8, 8);
        pos += 16;
        if (length > size - pos) return false;
        s.bytes.assign(bytes + pos, bytes + pos + length);
        pos += size_t(length);
        out.sections.push_back(std::move(s));
    }
    return pos == size;
}

std::vector<uint8_t> build(const Container& c) {
    std::vector<uint8_t> out(36);
    std::memcpy(out.data(), c.header, 36);
    for (const Section& s : c.sections) {
        uint8_t h[16];
        const uint64_t length = s.bytes.size();
        std::memcpy(h, &s.id, 4);
        std::memcpy(h + 4, &s.encoding, 4);
        std::memcpy(h + 8, &length, 8);
        out.insert(out.end(), h, h + 16);
        out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    }
    return out;
}

std::vector<uint8_t> payload(const Section& s) {
    if (s.encoding != 1) return s.bytes;
    uint32_t n = 0;
    std::memcpy(&n, s.bytes.data(), 4);
    std::vector<uint8_t> out(n);
    uLongf got = n;
    if (uncompress(out.data(), &got, s.bytes.data() + 4, uLong(s.bytes.size() - 4)) != Z_OK) return {};
    return out;
}

void set_payload(Section& s, const std::vector<uint8_t>& p) {
    if (s.encoding != 1) {
        s.bytes = p;
        return;
    }
    uLongf bound = compressBound(uLong(p.size()));
    s.bytes.assign(4 + bound, 0);
    const uint32_t n = uint32_t(p.size());
    std::memcpy(s.bytes.data(), &n, 4);
    compress2(s.bytes.data() + 4, &bound, p.data(), uLong(p.size()), 1);
    s.bytes.resize(4 + bound);
}

}  // namespace soak
