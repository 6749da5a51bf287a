#include "tools/shardc/function_finder.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <set>

#include "codegen/overlay_manifest.h"
#include "psx/checksum.h"
#include "psx/mips_decode.h"

namespace shardc {

namespace {

using namespace mips_decode;

std::string at(const char* what, uint32_t word, uint32_t address) {
    char text[96];
    std::snprintf(text, sizeof text, "%s 0x%08X at 0x%08X", what, word, address);
    return text;
}

// Why a word keeps its function from being compiled, or empty.
std::string unusable_word(uint32_t w, uint32_t address) {
    const uint32_t op = op_of(w);
    if (op >= 20 && op <= 23) return at("branch-likely word", w, address);
    if (op == 17) return at("COP1 word", w, address);
    // The exceptions only the interpreter raises: reserved instructions and the coprocessors other
    // than the GTE (whose words the translation checks for SR.CU2 itself).
    if (reserved_instruction(w)) return at("reserved instruction", w, address);
    if (coprocessor_of(w) == 1 || coprocessor_of(w) == 3 || (coprocessor_of(w) == 0 && op != 16))
        return at("coprocessor word", w, address);
    if (op == 16 && rs_of(w) >= 16 && fn_of(w) != 16) return at("COP0 operation", w, address);
    if (refusal(w)) return at((std::string("word the interpreter refuses (") + refusal(w) + ")").c_str(), w, address);
    return "";
}

struct Walk {
    std::vector<uint32_t> blocks;  // in visiting order
    std::set<uint32_t> words;      // blocks and delay slots
    std::vector<uint32_t> calls;   // JAL targets
    std::string failure;
};

// The walk ends where the flow runs into another function's entry (code that falls or branches
// into a function it also calls, as nested calls laid one after the other do): that function is
// compiled on its own and reached through the dispatcher, so each word is compiled about once and
// a window's functions cost time in proportion to their words, not to their number squared.
Walk walk(const CaptureWindow& win, uint32_t entry, const std::set<uint32_t>& call_targets) {
    Walk r;
    std::set<uint32_t> seen;
    std::deque<uint32_t> todo{entry};
    seen.insert(entry);
    while (!todo.empty() && r.failure.empty()) {
        const uint32_t pc = todo.front();
        todo.pop_front();
        const uint32_t w = win.word(pc);
        r.failure = unusable_word(w, pc);
        if (!r.failure.empty()) break;
        r.blocks.push_back(pc);
        r.words.insert(pc);
        std::vector<uint32_t> next;
        if (is_control_transfer(w)) {
            const uint32_t slot = pc + 4;
            if (!win.contains(slot)) {
                r.failure = at("branch whose delay slot lies outside the window", w, pc);
                break;
            }
            const uint32_t sw = win.word(slot);
            if (is_control_transfer(sw)) {
                r.failure = at("branch in a delay slot", sw, slot);
                break;
            }
            r.failure = unusable_word(sw, slot);
            if (!r.failure.empty()) break;
            r.words.insert(slot);
            branch_successors(w, pc, &next);
            if (op_of(w) == 3) r.calls.push_back(jump_target(w, pc));
        } else {
            next.push_back(pc + 4);
        }
        for (uint32_t n : next)
            if (win.was_executed(n) && !call_targets.count(n) && seen.insert(n).second) todo.push_back(n);
        if (r.words.size() > kMaxFunctionWords) r.failure = "more than 32768 words";
    }
    std::sort(r.blocks.begin(), r.blocks.end());
    return r;
}

// The targets of the window's executed JALs that lie in it and were executed: its called functions.
std::set<uint32_t> executed_call_targets(const CaptureWindow& win) {
    std::set<uint32_t> out;
    for (uint32_t pc = win.base; pc < win.end(); pc += 4) {
        const uint32_t w = win.word(pc);
        if (op_of(w) != 3 || !win.was_executed(pc)) continue;
        const uint32_t target = jump_target(w, pc);
        if ((target & 0xE0000000u) == 0x80000000u && win.was_executed(target)) out.insert(target);
    }
    return out;
}

// Contiguous runs of the words, merged across the smallest gaps until at most 16 remain.
std::vector<std::pair<uint32_t, uint32_t>> ranges_of(const std::set<uint32_t>& words) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // start, end (exclusive)
    for (uint32_t a : words) {
        if (!runs.empty() && runs.back().second == a)
            runs.back().second = a + 4;
        else
            runs.push_back({a, a + 4});
    }
    if (runs.size() <= 16) return runs;
    // Merging one gap leaves the others as they are, so the result keeps the 15 widest gaps (of
    // equal ones, the later); sorting them keeps this linear-logarithmic in the runs.
    std::vector<size_t> gaps(runs.size() - 1);
    for (size_t i = 0; i < gaps.size(); ++i) gaps[i] = i;
    std::stable_sort(gaps.begin(), gaps.end(), [&](size_t a, size_t b) {
        return runs[a + 1].first - runs[a].second < runs[b + 1].first - runs[b].second;
    });
    std::vector<bool> merged(gaps.size(), false);
    for (size_t k = 0; k + 15 < gaps.size(); ++k) merged[gaps[k]] = true;
    std::vector<std::pair<uint32_t, uint32_t>> out{runs.front()};
    for (size_t i = 0; i < gaps.size(); ++i) {
        if (merged[i])
            out.back().second = runs[i + 1].second;
        else
            out.push_back(runs[i + 1]);
    }
    return out;
}

// Where a function of the walk is cut into parts (none: it stays whole): at a word every so many,
// where no loop shorter than that spans it and no delay slot lies, and then at every word a jump or
// branch from one part lands on in another, until no flow enters a part elsewhere than at its first
// word. A loop shorter than split_words that a cut would split keeps the function whole, so that no
// tight loop goes through the dispatcher.
std::set<uint32_t> cuts_of(const CaptureWindow& win, const Walk& w, uint32_t entry, size_t split_words) {
    std::set<uint32_t> cuts;
    // Code before the entry (reached by a jump back) would belong to no part's walk alone.
    if (*w.words.begin() != entry) return cuts;
    const std::set<uint32_t> blocks(w.blocks.begin(), w.blocks.end());
    std::vector<std::pair<uint32_t, uint32_t>> edges;  // from, to: the flow between the walk's words
    for (uint32_t pc : w.blocks) {
        const uint32_t word = win.word(pc);
        std::vector<uint32_t> next;
        if (is_control_transfer(word)) branch_successors(word, pc, &next);
        else next.push_back(pc + 4);
        for (uint32_t n : next)
            if (blocks.count(n)) edges.push_back({pc, n});
    }
    // The words a loop shorter than split_words spans (past its head, up to its back-edge).
    const uint32_t low = entry, high = *w.words.rbegin(), span = uint32_t(split_words) * 4;
    std::vector<int> tight((high - low) / 4 + 2, 0);
    for (const auto& [from, to] : edges)
        if (to <= from && from - to < span) {
            ++tight[(to + 4 - low) / 4];
            --tight[(from + 4 - low) / 4];
        }
    for (size_t i = 1; i < tight.size(); ++i) tight[i] += tight[i - 1];
    const auto in_short_loop = [&](uint32_t at) { return tight[(at - low) / 4] > 0; };
    const auto delay_slot = [&](uint32_t at) { return w.words.count(at - 4) && is_control_transfer(win.word(at - 4)); };
    size_t since = 0;
    for (uint32_t pc : w.words) {
        if (since >= split_words && pc != entry && blocks.count(pc) && !delay_slot(pc) && !in_short_loop(pc)) {
            cuts.insert(pc);
            since = 0;
        }
        ++since;
    }
    // The part of a word: the last cut at or before it.
    const auto part = [&](uint32_t at) { return *std::prev(cuts.upper_bound(at)); };
    // The entry stops the walks of the other parts too.
    if (!cuts.empty()) cuts.insert(entry);
    for (bool grew = !cuts.empty(); grew;) {
        grew = false;
        for (const auto& [from, to] : edges) {
            if (cuts.count(to) || part(from) == part(to)) continue;
            if (delay_slot(to) || in_short_loop(to)) return {};
            cuts.insert(to);
            grew = true;
        }
    }
    return cuts;
}

// One search of the window's functions, the walks stopping at stops; seeds adds entries. With
// split_words, the cuts of every function longer than that are gathered into cuts.
WindowFunctions find_pass(const CaptureWindow& window, const std::vector<uint8_t>& ram,
                          const std::set<uint32_t>& stops, const std::set<uint32_t>& seeds, size_t split_words,
                          std::set<uint32_t>* cuts) {
    // Where the program itself enters: a cut there is no mere part.
    std::set<uint32_t> entered(window.seeds.begin(), window.seeds.end());
    WindowFunctions out;
    std::set<uint32_t> queued(window.seeds.begin(), window.seeds.end());
    std::deque<uint32_t> todo(window.seeds.begin(), window.seeds.end());
    // An entry the capture saw only through KUSEG or KSEG1 stays with the interpreter.
    std::set<uint32_t> foreign;
    for (uint32_t a : window.foreign_seeds) foreign.insert((a & 0x1FFFFFFFu) | 0x80000000u);
    for (uint32_t a : entries_after_returns(window)) {
        entered.insert(a);
        if (!foreign.count(a) && queued.insert(a).second) todo.push_back(a);
    }
    for (uint32_t a : seeds)
        if (queued.insert(a).second) todo.push_back(a);
    for (uint32_t a : window.foreign_seeds)
        out.skipped.push_back({a, (a & 0xE0000000u) == 0 ? "entered through KUSEG" : "entered through KSEG1"});
    while (!todo.empty()) {
        const uint32_t entry = todo.front();
        todo.pop_front();
        if (!window.was_executed(entry)) {
            out.skipped.push_back({entry, "the interpreter never executed it"});
            continue;
        }
        Walk w = walk(window, entry, stops);
        for (uint32_t target : w.calls) {
            entered.insert(target);
            if ((target & 0xE0000000u) == 0x80000000u && window.was_executed(target) && queued.insert(target).second)
                todo.push_back(target);
        }
        if (!w.failure.empty()) {
            out.skipped.push_back({entry, w.failure});
            continue;
        }
        if (cuts && split_words && w.words.size() > split_words) {
            const std::set<uint32_t> more = cuts_of(window, w, entry, split_words);
            cuts->insert(more.begin(), more.end());
        }
        GuestFunction f;
        f.entry = entry;
        f.blocks = std::move(w.blocks);
        OverlayManifestFunc& m = f.manifest;
        m.entry = entry;
        m.valid = 1;
        const auto runs = ranges_of(w.words);
        uint32_t crc = 0xFFFFFFFFu;
        for (const auto& [start, end] : runs) {
            m.range_start[m.range_count] = start;
            m.range_len[m.range_count] = end - start;
            ++m.range_count;
            crc = crc32_update(crc, ram.data() + (start & 0x7FFFFFu), end - start);
        }
        m.crc = ~crc;
        if (!overlay_manifest_func_usable(m) ||
            !overlay_delay_slot_rule(m.range_start, m.range_len, m.range_count, ram.data(), uint32_t(ram.size()),
                                     uint32_t(ram.size()) - 1)) {
            out.skipped.push_back({entry, "its ranges do not pass the shard loader's checks"});
            continue;
        }
        out.functions.push_back(std::move(f));
    }
    for (GuestFunction& f : out.functions) f.part = seeds.count(f.entry) && !entered.count(f.entry);
    std::sort(out.functions.begin(), out.functions.end(),
              [](const GuestFunction& a, const GuestFunction& b) { return a.entry < b.entry; });
    return out;
}

}  // namespace

void branch_successors(uint32_t w, uint32_t pc, std::vector<uint32_t>* out) {
    using namespace mips_decode;
    const uint32_t op = op_of(w);
    if (op == 1 || (op >= 4 && op <= 7)) {
        out->push_back(branch_target(w, pc));
        out->push_back(pc + 8);
    } else if (op == 2) {
        out->push_back(jump_target(w, pc));
    } else if (op == 3 || (op == 0 && fn_of(w) == 9 && rd_of(w) == 31)) {
        out->push_back(pc + 8);
    }
}

bool GuestFunction::contains_block(uint32_t address) const {
    return std::binary_search(blocks.begin(), blocks.end(), address);
}

std::vector<uint32_t> entries_after_returns(const CaptureWindow& window) {
    std::vector<uint32_t> out;
    for (uint32_t a = window.base + 8; a < window.end(); a += 4)
        if (window.word(a - 8) == kJrRa && window.was_executed(a - 8) && window.was_executed(a)) out.push_back(a);
    return out;
}

WindowFunctions find_functions(const CaptureWindow& window, const std::vector<uint8_t>& ram, size_t split_words) {
    const std::set<uint32_t> call_targets = executed_call_targets(window);
    std::set<uint32_t> cuts;
    WindowFunctions out = find_pass(window, ram, call_targets, {}, split_words, &cuts);
    if (cuts.empty()) return out;
    std::set<uint32_t> stops = call_targets;
    stops.insert(cuts.begin(), cuts.end());
    WindowFunctions parts = find_pass(window, ram, stops, cuts, 0, nullptr);
    for (GuestFunction& f : parts.functions) f.parts = cuts;
    return parts;
}

}  // namespace shardc
