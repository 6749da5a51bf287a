/*
 * Turns the JSON text of a capture into CaptureWindow records and joins the windows of several
 * captures. capture_read hands a file's text to capture_parse, which runs parse_window on each
 * list element, sorts the results by base and rejects a capture whose own windows overlap.
 * parse_window checks one element field by field and stops at the first fault. capture_merge is a
 * separate step on windows already parsed: it compares overlaps only at words that count as code
 * and folds matching windows together.
 */
#include "tools/shardc/capture_reader.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/input_file.h"
#include "psx/mips_decode.h"

namespace shardc {

namespace {

using nlohmann::json;

constexpr const char* kSchema = "kestrivel overlay capture v3";
constexpr uint32_t kKseg0 = 0x80000000u, kRamTop = 0x800000u;

// Always returns false, so a check can report its reason and leave in one statement. The error
// string belongs to the caller and must outlive this object.
struct Fail {
    std::string* error;
    size_t index;
    bool operator()(const std::string& what) const {
        *error = "window " + std::to_string(index) + ": " + what;
        return false;
    }
};

int b64_value(char ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}

// Standard base64 with "=" padding, nothing else allowed.
bool b64_decode(std::string_view text, std::vector<uint8_t>* out) {
    if (text.size() % 4) return false;
    out->clear();
    out->reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char ch = text[i + k];
            // Padding counts only in the third and fourth place of the final group, and the test
            // on pad below keeps "ab=c" out.
            if (ch == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return false;  // data after padding
            v[k] = b64_value(ch);
            if (v[k] < 0) return false;
        }
        // Four 6-bit values make 24 bits, and each pad drops one byte from the end. "TWE=" gives
        // 19, 22, 4 and 0, so bits is 0x4D6100 and the bytes 0x4D and 0x61 are stored.
        const uint32_t bits = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out->push_back(uint8_t(bits >> 16));
        if (pad < 2) out->push_back(uint8_t(bits >> 8));
        if (pad < 1) out->push_back(uint8_t(bits));
    }
    return true;
}

// "0x" and exactly eight hexadecimal digits.
bool parse_address(const json& v, uint32_t* out) {
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() != 10 || s[0] != '0' || s[1] != 'x') return false;
    uint32_t r = 0;
    for (size_t i = 2; i < 10; ++i) {
        const char ch = s[i];
        uint32_t d;
        if (ch >= '0' && ch <= '9')
            d = uint32_t(ch - '0');
        else if (ch >= 'A' && ch <= 'F')
            d = uint32_t(ch - 'A' + 10);
        else if (ch >= 'a' && ch <= 'f')
            d = uint32_t(ch - 'a' + 10);
        else
            return false;
        r = r << 4 | d;
    }
    *out = r;
    return true;
}

const json* member(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A list of word addresses inside the window, given in the segment `segment` (the plain RAM offset
// for KUSEG); the result is in KSEG0 form.
bool parse_pc_list(const json* list, const CaptureWindow& w, uint32_t segment, const char* name, const Fail& fail,
                   std::vector<uint32_t>* out) {
    // A missing key arrives as a null pointer from member and fails here like a value of the wrong
    // type, so a list must be present even when it has no entries.
    if (!list || !list->is_array()) return fail(std::string("\"") + name + "\" is missing or not a list");
    for (const json& item : *list) {
        uint32_t a;
        if (!parse_address(item, &a))
            return fail(std::string("\"") + name + "\" holds an entry that is not \"0x%08X\"");
        // The top three bits select the segment: with segment 0xA0000000 the entry 0xA0010004
        // passes and becomes 0x80010004 below, while 0x80010004 is refused.
        if ((a & 0xE0000000u) != segment || (a & 3))
            return fail(std::string("\"") + name + "\" entry is not a word address of its segment");
        const uint32_t k = (a & 0x1FFFFFFFu) | kKseg0;
        if (!w.contains(k)) return fail(std::string("\"") + name + "\" entry lies outside the window");
        out->push_back(k);
    }
    return true;
}

bool parse_window(const json& obj, size_t index, CaptureWindow* w, std::string* error) {
    const Fail fail{error, index};
    if (!obj.is_object()) return fail("not an object");
    const json* schema = member(obj, "schema");
    if (!schema || !schema->is_string() || schema->get_ref<const std::string&>() != kSchema)
        return fail(std::string("schema is not \"") + kSchema + "\"");
    uint32_t base;
    if (!parse_address(obj.value("load_addr", json()), &base)) return fail("\"load_addr\" is not \"0x%08X\"");
    if ((base & 0xFF800000u) != kKseg0 || (base & 3)) return fail("\"load_addr\" is not a KSEG0 word address in RAM");
    const json* size = member(obj, "size");
    const json* guard = member(obj, "guard_bytes");
    if (!size || !size->is_number_unsigned() || !guard || !guard->is_number_unsigned())
        return fail("\"size\" or \"guard_bytes\" is missing or not a count");
    const uint64_t total = size->get<uint64_t>(), guard_bytes = guard->get<uint64_t>();
    if (guard_bytes != 0 && guard_bytes != 4) return fail("\"guard_bytes\" is neither 0 nor 4");
    // The first test has to come first: it rules out an empty window and keeps the unsigned
    // subtraction after it from wrapping. With a base of 0x807FFFF0, 16 bytes of code end exactly
    // at the top of RAM and pass, 20 do not.
    if (total <= guard_bytes || (total - guard_bytes) % 4 || (base & 0x7FFFFFu) + (total - guard_bytes) > kRamTop)
        return fail("\"size\" gives no whole words inside 8 MiB of RAM");
    const json* b64 = member(obj, "bytes_b64");
    std::vector<uint8_t> bytes;
    if (!b64 || !b64->is_string() || !b64_decode(b64->get_ref<const std::string&>(), &bytes))
        return fail("\"bytes_b64\" is not base64");
    if (bytes.size() != total) return fail("\"bytes_b64\" does not hold \"size\" bytes");
    bytes.resize(size_t(total - guard_bytes));
    // base and bytes have to be in place before the lists are read, since parse_pc_list asks
    // contains about each entry.
    w->base = base;
    w->bytes = std::move(bytes);
    w->executed.assign(w->bytes.size() / 4, 0);

    std::vector<uint32_t> executed, entries, seeds, kuseg, kseg0, kseg1, functions;
    if (!parse_pc_list(member(obj, "executed_pcs"), *w, kKseg0, "executed_pcs", fail, &executed)) return false;
    if (!parse_pc_list(member(obj, "dispatch_entry_pcs"), *w, kKseg0, "dispatch_entry_pcs", fail, &entries))
        return false;
    if (!parse_pc_list(member(obj, "seeds"), *w, kKseg0, "seeds", fail, &seeds)) return false;
    if (!parse_pc_list(member(obj, "function_entry_pcs"), *w, kKseg0, "function_entry_pcs", fail, &functions))
        return false;
    const json* planes = member(obj, "dispatch_entry_segments");
    if (!planes || !planes->is_object()) return fail("\"dispatch_entry_segments\" is missing or not an object");
    if (!parse_pc_list(member(*planes, "kuseg"), *w, 0x00000000u, "kuseg", fail, &kuseg) ||
        !parse_pc_list(member(*planes, "kseg0"), *w, kKseg0, "kseg0", fail, &kseg0) ||
        !parse_pc_list(member(*planes, "kseg1"), *w, 0xA0000000u, "kseg1", fail, &kseg1))
        return false;

    // Each address was checked to lie inside, so the index is in range: with base 0x80010000,
    // address 0x80010008 marks word 2. Duplicates set the same flag again.
    for (uint32_t a : executed) w->executed[(a - base) / 4] = 1;
    auto sorted = [](std::vector<uint32_t> v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    };
    kseg0 = sorted(kseg0);
    const std::vector<uint32_t> foreign = sorted([&] {
        std::vector<uint32_t> v = kuseg;
        v.insert(v.end(), kseg1.begin(), kseg1.end());
        return v;
    }());
    // Entries are compiled in KSEG0 when they were reached through KSEG0, or when no segment plane
    // names them at all; the others were reached only through an alias this version skips.
    std::vector<uint32_t> compiled = kseg0;
    // An address listed in entries but named only by the kuseg plane is in foreign and stays out;
    // if kseg0 names it as well, it is already in compiled through the copy above.
    for (const std::vector<uint32_t>* list : {&seeds, &entries, &functions})
        for (uint32_t a : *list)
            if (!std::binary_search(foreign.begin(), foreign.end(), a)) compiled.push_back(a);
    w->seeds = sorted(compiled);
    // What is left here was reached through KUSEG or KSEG1 and not through KSEG0. The lists hold
    // KSEG0 forms, so the segment is taken off or put back to give the address as it was reached.
    for (uint32_t a : kuseg)
        if (!std::binary_search(w->seeds.begin(), w->seeds.end(), a)) w->foreign_seeds.push_back(a & 0x1FFFFFFFu);
    for (uint32_t a : kseg1)
        if (!std::binary_search(w->seeds.begin(), w->seeds.end(), a))
            w->foreign_seeds.push_back((a & 0x1FFFFFFFu) | 0xA0000000u);
    return true;
}

}  // namespace

// No bounds check: the caller must pass a word address for which contains holds. The bytes are
// combined by shifts, so the result does not depend on the host's byte order.
uint32_t CaptureWindow::word(uint32_t address) const {
    const uint8_t* p = bytes.data() + (address - base);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool capture_parse(std::string_view text, std::vector<CaptureWindow>* windows, std::string* error) {
    windows->clear();
    const json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) {
        *error = "not JSON";
        return false;
    }
    if (!doc.is_array()) {
        *error = "not a list of capture windows";
        return false;
    }
    for (size_t i = 0; i < doc.size(); ++i) {
        CaptureWindow w;
        if (!parse_window(doc[i], i, &w, error)) {
            windows->clear();
            return false;
        }
        windows->push_back(std::move(w));
    }
    std::sort(windows->begin(), windows->end(),
              [](const CaptureWindow& a, const CaptureWindow& b) { return a.base < b.base; });
    // With the list sorted, looking at neighbours finds any overlap. Windows that merely touch,
    // one's end being the next one's base, pass.
    for (size_t i = 1; i < windows->size(); ++i)
        if ((*windows)[i].base < (*windows)[i - 1].end()) {
            char text_buf[96];
            std::snprintf(text_buf, sizeof text_buf, "windows at 0x%08X and 0x%08X overlap", (*windows)[i - 1].base,
                          (*windows)[i].base);
            *error = text_buf;
            windows->clear();
            return false;
        }
    return true;
}

bool capture_read(const std::string& path, std::vector<CaptureWindow>* windows, std::string* error) {
    std::string text, why;
    if (!platform::read_input_file(path, kCaptureMaxBytes, text, why)) {
        *error = why;
        return false;
    }
    if (!capture_parse(text, windows, &why)) {
        *error = path + ": " + why;
        return false;
    }
    return true;
}

namespace {

// A word the compile reads: one the interpreter executed, or the delay slot of an executed branch
// or jump.
bool code_word(const CaptureWindow& w, uint32_t address) {
    // A delay slot counts through the branch before it: an executed jump at 0x80010010 makes
    // 0x80010014 code even when its own flag is 0.
    if (w.was_executed(address)) return true;
    return address >= w.base + 4 && w.was_executed(address - 4) &&
           mips_decode::is_control_transfer(w.word(address - 4));
}

// Two windows hold the same code where they overlap when every word either of them reads as code
// holds the same bytes in both; the other words are data (a variable beside the code, the page a
// periodic snapshot adds on each side), which a shard never compiles and its guard never covers.
bool same_code_in_overlap(const CaptureWindow& a, const CaptureWindow& b) {
    const uint32_t lo = std::max(a.base, b.base), hi = std::min(a.end(), b.end());
    if (lo >= hi) return false;
    for (uint32_t address = lo; address < hi; address += 4)
        if ((code_word(a, address) || code_word(b, address)) && a.word(address) != b.word(address)) return false;
    return true;
}

// Grows into to the span of both windows: 0x80010000..0x80010100 and 0x80010080..0x80010200 give
// 0x200 bytes. The two must overlap, or the gap between them would be filled with zero bytes.
void merge_into(CaptureWindow& into, const CaptureWindow& w) {
    const uint32_t base = std::min(into.base, w.base), end = std::max(into.end(), w.end());
    std::vector<uint8_t> bytes(end - base), executed((end - base) / 4);
    // Where the two hold other data, the window kept (the earlier in the list) gives it.
    for (const CaptureWindow* src : {&w, static_cast<const CaptureWindow*>(&into)}) {
        // into comes second, so its bytes overwrite those of w in the overlap, while the executed
        // flags are united. Both sources are still read here, which is why into gets its new
        // fields only at the end.
        std::copy(src->bytes.begin(), src->bytes.end(), bytes.begin() + (src->base - base));
        for (size_t i = 0; i < src->executed.size(); ++i) executed[(src->base - base) / 4 + i] |= src->executed[i];
    }
    auto unite = [](std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        std::sort(a.begin(), a.end());
        a.erase(std::unique(a.begin(), a.end()), a.end());
    };
    unite(into.seeds, w.seeds);
    unite(into.foreign_seeds, w.foreign_seeds);
    into.base = base;
    into.bytes = std::move(bytes);
    into.executed = std::move(executed);
}

}  // namespace

std::vector<CaptureWindow> capture_merge(std::vector<CaptureWindow> windows) {
    std::vector<CaptureWindow> out;
    for (CaptureWindow& w : windows) {
        out.push_back(std::move(w));
        // A window grown by a merge may overlap others it joins in turn: a snapshot that bridges
        // two earlier ones makes the three one. The earlier place keeps the merged window.
        size_t grown = out.size() - 1;
        // The windows that were in out before the push cannot be joined with each other, so only
        // pairs with the grown one are tested.
        for (size_t i = 0; i < out.size();) {
            if (i == grown || !same_code_in_overlap(out[i], out[grown])) {
                ++i;
                continue;
            }
            // drop is the higher index, so erasing it does not move keep. The scan then starts
            // over because the wider window can now match one that was passed before; each merge
            // shortens out, so this ends.
            const size_t keep = std::min(i, grown), drop = std::max(i, grown);
            merge_into(out[keep], out[drop]);
            out.erase(out.begin() + long(drop));
            grown = keep;
            i = 0;
        }
    }
    // Windows with different code can share a base; the stable sort keeps those in list order.
    std::stable_sort(out.begin(), out.end(),
                     [](const CaptureWindow& a, const CaptureWindow& b) { return a.base < b.base; });
    return out;
}

}  // namespace shardc
