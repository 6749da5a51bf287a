// Folding a counted loop's pass into few dependent expressions, and finding the registers it uses.
#include "tools/shardc/pass_fold.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <numeric>
#include <set>

#include "tools/shardc/emit_format.h"

namespace shardc {

namespace {

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A guest register's local (r<n>) or the pending load's (pv).
bool local_name(const std::string& w) {
    if (w == "pv") return true;
    return w.size() >= 2 && w[0] == 'r' &&
           std::all_of(w.begin() + 1, w.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// "<indent><local> = <value>;" with a register or pv as the local and a value that holds no
// statement or assignment of its own; false for any other line.
bool split_assignment(const std::string& line, std::string* indent, std::string* dest, std::string* value) {
    const size_t first = line.find_first_not_of(' ');
    const size_t eq = line.find(" = ");
    if (first == std::string::npos || eq == std::string::npos || line.back() != ';') return false;
    const std::string d = line.substr(first, eq - first);
    if (!local_name(d)) return false;
    const std::string v = line.substr(eq + 3, line.size() - eq - 4);
    for (size_t k = 0; k < v.size(); ++k) {
        if (v[k] == ';' || v[k] == '{' || v[k] == '}') return false;
        const bool compare = v[k] == '=' && ((k > 0 && std::strchr("=!<>", v[k - 1])) || (k + 1 < v.size() && v[k + 1] == '='));
        if (v[k] == '=' && !compare) return false;
    }
    *indent = line.substr(0, first);
    *dest = d;
    *value = v;
    return true;
}

// Whether a value calls a function (a name right before a parenthesis; casts have none).
bool calls(const std::string& value) {
    for (size_t k = value.find('('); k != std::string::npos; k = value.find('(', k + 1)) {
        size_t b = k;
        while (b > 0 && value[b - 1] == ' ') --b;
        if (b == 0 || !word_char(value[b - 1])) continue;
        // The prelude's address macro is arithmetic, not a call.
        size_t w = b;
        while (w > 0 && word_char(value[w - 1])) --w;
        if (value.compare(w, b - w, "SHARD_KSEG0_BASED") != 0) return true;
    }
    return false;
}

// The value with every whole-word use of name replaced.
std::string replace_word(const std::string& value, const std::string& name, const std::string& with) {
    std::string out;
    size_t at = 0;
    for (size_t k = value.find(name); k != std::string::npos; k = value.find(name, k + 1)) {
        const size_t end = k + name.size();
        if ((k > 0 && word_char(value[k - 1])) || (end < value.size() && word_char(value[end]))) continue;
        out += value.substr(at, k - at) + with;
        at = end;
    }
    return out + value.substr(at);
}

// The locals a value reads (how often) and assigns: r<n> and pv words; a word right before " = " is
// an assignment the fold nested there.
struct LocalUses {
    std::map<std::string, int> reads;
    std::vector<std::string> writes;
};

// Calls f(word, end) for each word of text (a name or a number) outside comments, end the index
// after it, while f returns true; false when f stopped it.
template <class F>
bool each_word(const std::string& text, F f) {
    for (size_t k = 0; k < text.size();) {
        if (text.compare(k, 2, "/*") == 0) {
            const size_t end = text.find("*/", k + 2);
            k = end == std::string::npos ? text.size() : end + 2;
            continue;
        }
        if (!word_char(text[k])) {
            ++k;
            continue;
        }
        size_t end = k;
        while (end < text.size() && word_char(text[end])) ++end;
        if (!f(text.substr(k, end - k), end)) return false;
        k = end;
    }
    return true;
}

LocalUses local_uses(const std::string& value) {
    LocalUses u;
    each_word(value, [&](const std::string& w, size_t end) {
        if (local_name(w)) {
            if (value.compare(end, 3, " = ") == 0)
                u.writes.push_back(w);
            else
                ++u.reads[w];
        }
        return true;
    });
    return u;
}

// Whether dest = value is one well-defined C statement: no local is assigned twice, and a local
// assigned inside is read only within its own assignment, whose value is computed before it.
bool well_sequenced(const std::string& dest, const std::string& value) {
    const LocalUses u = local_uses(value);
    std::set<std::string> seen;
    for (const std::string& w : u.writes)
        if (w == dest || !seen.insert(w).second) return false;
    for (const std::string& w : u.writes) {
        const size_t at = value.find("(" + w + " = ");
        if (at == std::string::npos) return false;
        int depth = 0;
        size_t close = at;
        for (; close < value.size(); ++close) {
            depth += value[close] == '(' ? 1 : value[close] == ')' ? -1 : 0;
            if (depth == 0) break;
        }
        const auto total = u.reads.find(w);
        const LocalUses within = local_uses(value.substr(at, close + 1 - at));
        const auto inside = within.reads.find(w);
        if (total != u.reads.end() && (inside == within.reads.end() || inside->second != total->second)) return false;
    }
    return true;
}

// One line of a pass: an assignment to a local, a comment, or any other statement, which the fold
// does not look into or across.
struct PassLine {
    enum class Kind { assignment, comment, other } kind = Kind::other;
    std::string text, indent, dest, value;
    LocalUses uses;
    bool reads(const std::string& name) const { return uses.reads.count(name) != 0; }
    bool assigns(const std::string& name) const {
        return dest == name || std::find(uses.writes.begin(), uses.writes.end(), name) != uses.writes.end();
    }
    bool touches(const std::string& name) const { return reads(name) || assigns(name); }
};

// Whether two assignments may swap places: neither assigns a local the other reads or assigns.
bool commute(const PassLine& a, const PassLine& b) {
    const auto clash = [](const PassLine& x, const PassLine& y) {
        if (y.touches(x.dest)) return true;
        for (const std::string& w : x.uses.writes)
            if (y.touches(w)) return true;
        return false;
    };
    return !clash(a, b) && !clash(b, a);
}

// The longest value a fold makes: each value moves at most once, so a pass grows little, but one
// statement should not swallow a long block.
constexpr size_t kFoldedValueCap = 1200;
}  // namespace

std::vector<std::string> pass_registers(const std::string& pass) {
    static const std::set<std::string> kOwn = {"const", "uint8_t", "int8_t", "uint16_t", "int16_t", "uint32_t",
                                               "int32_t", "uint64_t", "int64_t", "uintptr_t", "u32a", "u16a",
                                               "fram", "SHARD_KSEG0_RAM", "SHARD_KSEG0_BASE", "SHARD_KSEG0_BASED"};
    std::set<unsigned> found;
    bool pending = false;
    const bool own = each_word(pass, [&](const std::string& w, size_t) {
        if (std::isdigit(static_cast<unsigned char>(w[0])) || kOwn.count(w)) return true;
        if (w == "pv")
            pending = true;
        else if (local_name(w))
            found.insert(unsigned(std::stoul(w.substr(1))));
        else
            return false;
        return true;
    });
    std::vector<std::string> names;
    if (!own || found.empty()) return names;
    for (const unsigned r : found) names.push_back(format("r%u", r));
    if (pending) names.push_back("pv");
    return names;
}

// A counted loop's pass as tcc takes it best. tcc keeps every local in memory, so a chain of
// statements, each reading what the one before stored, waits a store-to-load forward per statement.
// The value of a statement therefore moves into the next statement that reads its local (read there
// once, so that no unsequenced read meets the nested assignment): as "(local = value)" where the
// local is read later or after the pass, as the bare value where it is assigned before any read.
// Statements in between that assign what the value reads move after the reader when they commute
// with everything they pass. Every local ends the pass with the value it had unfolded; a pass
// reads registers and RAM only, so moving a value moves no other effect. gcc builds the same code
// either way.
std::string fold_assignments(const std::string& pass) {
    std::vector<PassLine> lines;
    for (size_t at = 0; at < pass.size();) {
        const size_t end = pass.find('\n', at);
        PassLine l;
        l.text = pass.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? pass.size() : end + 1;
        const size_t first = l.text.find_first_not_of(' ');
        if (first != std::string::npos && l.text.compare(first, 2, "/*") == 0 && l.text.size() >= 4 &&
            l.text.compare(l.text.size() - 2, 2, "*/") == 0)
            l.kind = PassLine::Kind::comment;
        else if (split_assignment(l.text, &l.indent, &l.dest, &l.value))
            l.kind = PassLine::Kind::assignment;
        if (l.kind == PassLine::Kind::assignment) l.uses = local_uses(l.value);
        lines.push_back(l);
    }
    std::vector<size_t> order(lines.size());
    std::iota(order.begin(), order.end(), size_t{0});
    using Kind = PassLine::Kind;
    for (size_t id = 0; id < lines.size(); ++id) {
        if (lines[id].kind != Kind::assignment) continue;
        const size_t pos = size_t(std::find(order.begin(), order.end(), id) - order.begin());
        const PassLine& s = lines[id];
        if (calls(s.value)) continue;
        // The next line touching the local; another statement ends the search.
        size_t jpos = order.size();
        for (size_t p = pos + 1; p < order.size() && jpos == order.size(); ++p) {
            const PassLine& l = lines[order[p]];
            if (l.kind == Kind::other) break;
            if (l.kind == Kind::assignment && l.touches(s.dest)) jpos = p;
        }
        if (jpos == order.size()) continue;
        PassLine& j = lines[order[jpos]];
        const auto reads = j.uses.reads.find(s.dest);
        if (reads == j.uses.reads.end() || reads->second != 1 ||
            std::find(j.uses.writes.begin(), j.uses.writes.end(), s.dest) != j.uses.writes.end())
            continue;
        // Dead after the reader when assigned again before any read; the pass's end reads every local.
        bool dead = j.dest == s.dest;
        for (size_t q = jpos + 1; q < order.size() && !dead; ++q) {
            const PassLine& l = lines[order[q]];
            if (l.kind == Kind::other) break;
            if (l.kind != Kind::assignment || !l.touches(s.dest)) continue;
            dead = l.dest == s.dest && !l.reads(s.dest);
            break;
        }
        // What the value reads must reach the reader unchanged, and what it assigns must not be
        // seen earlier: the lines in between that would break either move after the reader (none
        // of them touches the local itself).
        std::vector<size_t> moved, kept;
        bool sound = true;
        for (size_t p = pos + 1; p < jpos && sound; ++p) {
            const PassLine& k = lines[order[p]];
            if (k.kind != Kind::assignment) {
                kept.push_back(order[p]);
                continue;
            }
            bool move = false;
            for (const std::string& w : s.uses.writes) move = move || k.touches(w);
            for (const auto& r : s.uses.reads) move = move || k.assigns(r.first);
            if (!move) {
                kept.push_back(order[p]);
                continue;
            }
            sound = commute(k, j);
            for (size_t q = p + 1; q < jpos && sound; ++q)
                if (lines[order[q]].kind == Kind::assignment) sound = commute(k, lines[order[q]]);
            moved.push_back(order[p]);
        }
        if (!sound) continue;
        const std::string inner = "(uint32_t)(" + s.value + ")";
        const std::string merged =
            replace_word(j.value, s.dest, dead ? "(" + inner + ")" : "(" + s.dest + " = " + inner + ")");
        if (merged.size() > kFoldedValueCap || !well_sequenced(j.dest, merged)) continue;
        j.value = merged;
        j.uses = local_uses(merged);
        j.text = j.indent + j.dest + " = " + merged + ";";
        std::vector<size_t> next(order.begin(), order.begin() + std::ptrdiff_t(pos));
        next.insert(next.end(), kept.begin(), kept.end());
        next.push_back(order[jpos]);
        next.insert(next.end(), moved.begin(), moved.end());
        next.insert(next.end(), order.begin() + std::ptrdiff_t(jpos) + 1, order.end());
        order = next;
    }
    std::string out;
    for (size_t p = 0; p < order.size(); ++p)
        if (!(order[p] + 1 == lines.size() && lines[order[p]].text.empty())) out += lines[order[p]].text + "\n";
    return out;
}

}  // namespace shardc
