/*
 * Turns a package's patches and overlays into concrete byte changes and checks that the changes of
 * all packages can stand together. append_patch_writes and append_overlays run once for each
 * package: they filter the entries by feature and condition, encode option values or load
 * payloads, and append to the plan. check_writes and then check_overlays run once over the
 * collected lists, keep the first of identical entries and report differing bytes at the same
 * place. Problems go into plan.errors instead of ending the work, so one resolution can report
 * several.
 */
#include "mods/mod_packages/resolver_writes.h"

#include <algorithm>
#include <functional>

#include "psx/checksum.h"

namespace KestrivelV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

const ModSelection& entry_of(const std::map<std::string, ModSelection>& selections, const std::string& id,
                             const ModSelection& empty) {
    const auto it = selections.find(id);
    return it == selections.end() ? empty : it->second;
}

// The legacy feature follows the package's enabled flag, because is_feature_enabled would answer
// its default instead.
bool feature_on(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
    return feature.legacy ? selection.enabled : is_feature_enabled(package, selection, feature);
}

// The option value plus addend, when it fits the encoding.
bool encode_value(ModValueEncoding encoding, const std::string& text, int64_t addend, uint64_t& out) {
    int64_t value = 0, sum = 0;
    // The text must be a canonical integer, and the sum may neither overflow nor fall below zero.
    // For u8, "250" with addend 5 gives 255 and passes, while addend 10 gives 260 and is refused.
    // The formats not named below share the 32-bit limit.
    if (!parse_canonical_int64(text, value) || __builtin_add_overflow(value, addend, &sum) || sum < 0) return false;
    const uint64_t limit = encoding == ModValueEncoding::u8      ? 0xff
                           : encoding == ModValueEncoding::u16le ? 0xffff
                                                                 : 0xffffffffull;
    if (uint64_t(sum) > limit) return false;
    out = uint64_t(sum);
    return true;
}

// A run of new bytes; its offset counts from the start of the patch, not of the target.
struct Span {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

// Splits a value into little-endian runs. With x = 0x12345678, u32le gives 78 56 34 12 in one run.
// The last case serves a lui/ori pair: 34 12 goes to the first instruction and 78 56 to the
// second, four bytes on. A little-endian MIPS word holds its 16-bit immediate in its first two
// bytes, so opcodes and registers stay as they are. ori does not sign-extend, so the upper half
// needs no carry correction.
std::vector<Span> encoded_spans(ModValueEncoding encoding, uint64_t offset, uint64_t x) {
    const auto byte = [x](int shift) { return uint8_t(x >> shift); };
    switch (encoding) {
        case ModValueEncoding::u8: return {{offset, {byte(0)}}};
        case ModValueEncoding::u16le: return {{offset, {byte(0), byte(8)}}};
        case ModValueEncoding::u32le: return {{offset, {byte(0), byte(8), byte(16), byte(24)}}};
        default: return {{offset, {byte(16), byte(24)}}, {offset + 4, {byte(0), byte(8)}}};
    }
}

// True when the span would write what the guard already holds. A span that reaches past the guard
// answers false, so it is kept and valid_write can refuse it.
bool same_as_guard(const std::vector<uint8_t>& guard, const Span& span) {
    return span.offset + span.bytes.size() <= guard.size() &&
           std::equal(span.bytes.begin(), span.bytes.end(), guard.begin() + long(span.offset));
}

// Names the shared part of two ranges with an exclusive end. The checks pass single bytes, so a
// clash at 0x1f reads "0x1f-0x20" after the target name.
std::string overlap_resource(ModPatchTarget target, uint64_t a_start, uint64_t a_end, uint64_t b_start,
                             uint64_t b_end) {
    return std::string(patch_target_name(target)) + ":0x" + hex_number(std::max(a_start, b_start)) + "-0x" +
           hex_number(std::min(a_end, b_end));
}

// Shows both kinds of write as runs of owned bytes: the whole replacement, or each sparse field
// alone. guard points at the expected bytes of the same run. The lengths are not checked here, so
// the write must have passed valid_write.
void for_each_owned_span(
    const Write& w,
    const std::function<void(uint64_t start, const uint8_t* guard, const uint8_t* owned, uint64_t length)>& visit) {
    if (w.fields.empty()) {
        visit(w.address, w.expected.data(), w.replace.data(), w.replace.size());
        return;
    }
    for (const auto& f : w.fields)
        visit(w.address + f.offset, w.expected.data() + f.offset, f.bytes.data(), f.bytes.size());
}

// Finds the first byte that both writes own and whose guard or new value differs. The return
// inside the visitor leaves only that one call, so found turns the remaining visits into no-ops.
bool write_overlap_mismatch(const Write& a, const Write& b, uint64_t* position) {
    bool found = false;
    for_each_owned_span(a, [&](uint64_t as, const uint8_t* ag, const uint8_t* ao, uint64_t al) {
        for_each_owned_span(b, [&](uint64_t bs, const uint8_t* bg, const uint8_t* bo, uint64_t bl) {
            if (found) return;
            for (uint64_t p = std::max(as, bs); p < std::min(as + al, bs + bl); ++p)
                if (ag[p - as] != bg[p - bs] || ao[p - as] != bo[p - bs]) {
                    if (position) *position = p;
                    found = true;
                    return;
                }
        });
    });
    return found;
}

// Ranges are half open: runs 0-4 and 4-8 only touch and do not overlap. Guard bytes between sparse
// fields do not count as owned.
bool writes_overlap(const Write& a, const Write& b) {
    bool met = false;
    for_each_owned_span(a, [&](uint64_t as, const uint8_t*, const uint8_t*, uint64_t al) {
        for_each_owned_span(b, [&](uint64_t bs, const uint8_t*, const uint8_t*, uint64_t bl) {
            met = met || (as < bs + bl && bs < as + al);
        });
    });
    return met;
}

// A write needs a guard and either a replacement of the same length or sparse fields, not both.
// Fields must be non-empty, ascending, apart from each other and inside the guard: after two bytes
// at offset 0 the next field may start at 2 but not at 1.
bool valid_write(const Write& w) {
    if (w.expected.empty()) return false;
    if (w.fields.empty()) return w.replace.size() == w.expected.size();
    if (!w.replace.empty()) return false;
    uint64_t end = 0;
    for (const auto& f : w.fields) {
        if (f.bytes.empty() || f.offset < end || f.offset + f.bytes.size() > w.expected.size()) return false;
        end = f.offset + f.bytes.size();
    }
    return true;
}

// Leaves out target and owner: the caller compares the targets, and two features may ask for the
// same change. A sparse write and a full one are not the same here even if their bytes agree;
// check_writes then keeps both.
bool same_write(const Write& a, const Write& b) {
    if (a.address != b.address || a.expected != b.expected || a.replace != b.replace ||
        a.fields.size() != b.fields.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    return true;
}

// Records the clash twice: as a diagnostic with both owners in separate fields, and as an error,
// which refuses the plan.
void clash(ModResolution& plan, const std::string& pkg, const std::string& feat, const std::string& kind,
           const std::string& range, const std::string& other_pkg, const std::string& other_feat) {
    const std::string message = pkg + "/" + feat + kind + range + " with " + other_pkg + "/" + other_feat;
    plan.diagnostics.push_back({message, range, pkg, feat, other_pkg, other_feat});
    plan.errors.push_back(message);
}

// Lower-case digits; append_overlays compares them as text, so the digest in the record must be
// lower case too.
std::string payload_digest(const std::vector<uint8_t>& bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return hex_bytes(std::vector<uint8_t>(digest, digest + 32));
}

// The result points into entries, so the package must outlive it. Equal order numbers keep
// manifest order. Callers spell out T, because it cannot be deduced from a lambda passed as a
// std::function.
template <typename T>
std::vector<const T*> applying_in_order(const ModPackage& package, const ModSelection& selection,
                                        const std::vector<T>& entries, const std::function<bool(const T&)>& extra) {
    std::vector<const T*> out;
    for (const T& e : entries)
        if (mod_entry_applies(package, selection, e.feature, e.conditions) && extra(e)) out.push_back(&e);
    std::stable_sort(out.begin(), out.end(), [](const T* a, const T* b) { return a->order < b->order; });
    return out;
}

bool when_integer_holds(const ModPackage& package, const ModSelection& selection, const ModPatch& patch) {
    if (!patch.when_integer.present) return true;
    int64_t v = 0;
    // An option text that is not a canonical integer fails the predicate whatever the operator, ne
    // included.
    if (!parse_canonical_int64(effective_option_value(package, selection, patch.feature, patch.when_integer.option), v))
        return false;
    const int64_t w = patch.when_integer.value;
    switch (patch.when_integer.op) {
        case ModIntegerPredicateOp::eq: return v == w;
        case ModIntegerPredicateOp::ne: return v != w;
        case ModIntegerPredicateOp::lt: return v < w;
        case ModIntegerPredicateOp::le: return v <= w;
        case ModIntegerPredicateOp::gt: return v > w;
        case ModIntegerPredicateOp::ge: return v >= w;
    }
    return false;
}

}  // namespace

bool mod_entry_applies(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                       const ModConditions& conditions) {
    const ModFeature* f = find_feature(package, feature_id);
    return f && feature_on(package, selection, *f) && conditions_match(package, selection, feature_id, conditions);
}

void append_patch_writes(const ModPackage& package, const ModSelection& selection, ModResolution& plan) {
    const auto patches = applying_in_order<ModPatch>(package, selection, package.patch, [&](const ModPatch& p) {
        return when_integer_holds(package, selection, p);
    });
    for (const ModPatch* patch : patches) {
        Write w;
        w.target = patch->target;
        w.address = uint64_t(patch->offset);
        w.expected = patch->expected;
        w.package_id = package.id;
        w.feature_id = patch->feature;
        const std::string where = package.id + "/" + patch->feature;
        // A patch takes its new bytes from one of three sources, tried in this order: sparse
        // fields, an option through replace_from, or the fixed replacement.
        if (!patch->fields.empty()) {
            std::vector<Span> spans;
            bool refused = false;
            for (const ModPatchField& field : patch->fields) {
                std::vector<Span> made;
                if (!field.replace.empty()) {
                    made.push_back({uint64_t(field.offset), field.replace});
                } else {
                    uint64_t x = 0;
                    if (!encode_value(field.encoding,
                                      effective_option_value(package, selection, patch->feature, field.option),
                                      field.addend, x)) {
                        plan.errors.push_back(where + ": could not encode sparse field option " + field.option);
                        // One option that cannot be encoded drops the whole patch, so no half of
                        // it reaches the plan.
                        refused = true;
                        break;
                    }
                    made = encoded_spans(field.encoding, uint64_t(field.offset), x);
                }
                // Spans that repeat the guard are dropped, so the write does not claim bytes it
                // leaves alone and cannot collide over them.
                for (Span& s : made)
                    if (!same_as_guard(w.expected, s)) spans.push_back(std::move(s));
            }
            // When every field already matches the guard there is nothing to write, and the patch
            // is left out.
            if (refused || spans.empty()) continue;
            // valid_write demands ascending offsets, and manifest order does not give them: a
            // lui/ori field at 0 makes spans at 0 and 4, and a field at 2 belongs between them.
            std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });
            for (Span& s : spans) w.fields.push_back({s.offset, std::move(s.bytes)});
        } else if (!patch->replace_from.option.empty()) {
            const ModReplaceFrom& from = patch->replace_from;
            const std::string text = effective_option_value(package, selection, patch->feature, from.option);
            const ModOption* option = find_option(package, patch->feature, from.option);
            // With omit_when_default a default choice makes no write at all and so claims no
            // bytes.
            if (from.omit_when_default && option && text == option->default_value) continue;
            uint64_t x = 0;
            // Starts from the guard, so the bytes around the encoded value are written back
            // unchanged. The lui/ori form is placed at the start of the patch and does not use
            // from.offset.
            w.replace = w.expected;
            const uint64_t at = from.encoding == ModValueEncoding::mips_lui_ori_u32 ? 0 : uint64_t(from.offset);
            bool fits = encode_value(from.encoding, text, from.addend, x);
            if (fits)
                for (const Span& s : encoded_spans(from.encoding, at, x)) {
                    if (s.offset + s.bytes.size() > w.replace.size()) {
                        fits = false;
                        break;
                    }
                    std::copy(s.bytes.begin(), s.bytes.end(), w.replace.begin() + long(s.offset));
                }
            if (!fits) {
                plan.errors.push_back(where + ": could not encode replace_from option " + from.option);
                continue;
            }
            // A result equal to the guard is normally dropped. With omit_when_default it is kept,
            // so a non-default choice still claims its bytes against other writes.
            if (w.replace == w.expected && !from.omit_when_default) continue;
        } else {
            w.replace = patch->replace;
        }
        plan.writes.push_back(std::move(w));
    }
}

void append_overlays(const ModPackage& package, const ModSelection& selection,
                     const std::map<std::string, const ModPackage*>& active,
                     const std::map<std::string, ModSelection>& effective, bool preview, ModMediaLoader& loader,
                     ModResolution& plan) {
    const ModSelection empty;
    const auto wanted = [&](const ModOverlay& o) {
        // A preview leaves out overlays fed by a resource when the package has prepare entries;
        // overlays from a package file stay in.
        if (preview && !o.resource.empty() && !package.prepare.empty()) return false;
        if (!o.when_feature.present) return true;
        // A package that is not active, or a feature it does not have, counts as off. An overlay
        // that asks for enabled = false therefore applies when the other package is missing.
        bool on = false;
        const auto other = active.find(o.when_feature.package);
        if (other != active.end())
            if (const ModFeature* f = find_feature(*other->second, o.when_feature.feature))
                on = feature_on(*other->second, entry_of(effective, other->first, empty), *f);
        return on == o.when_feature.enabled;
    };
    for (const ModOverlay* o : applying_in_order<ModOverlay>(package, selection, package.overlay, wanted)) {
        const std::string where = package.id + "/" + o->feature + ": ";
        std::vector<uint8_t> payload;
        if (!o->resource.empty()) {
            const ModResource* r = find_resource(package, o->feature, o->resource);
            std::shared_ptr<const std::vector<uint8_t>> media;
            std::string why;
            const uint64_t from = uint64_t(o->resource_offset), length = uint64_t(o->size);
            // The order of the tests matters: media may be read only after the loader has
            // succeeded. why stays empty for an unknown resource or a range past the end, and the
            // general sentence takes its place.
            if (!r || !loader(*r, media, why) || media->size() < from + length) {
                plan.errors.push_back(where + (why.empty() ? "overlay resource is unavailable or out of bounds" : why));
                continue;
            }
            // Copies just the slice, because the loader's media is shared and the overlay needs
            // bytes of its own.
            payload.assign(media->begin() + long(from), media->begin() + long(from + length));
        } else {
            std::string why;
            if (!read_file(o->file, payload, why)) {
                plan.errors.push_back(where + why);
                continue;
            }
        }
        // Size and digest are checked for both sources, on the very bytes that go into the plan.
        // The size comes first, which saves hashing a payload of the wrong length.
        if (payload.size() != uint64_t(o->size) || payload_digest(payload) != o->sha256) {
            plan.errors.push_back(where + "overlay payload changed after installation");
            continue;
        }
        plan.overlays.push_back({o->target, uint64_t(o->offset), std::move(payload), o->sha256, o->expected_sha256,
                                 package.id, o->feature});
    }
}

// Compares each write with those accepted before it, so the earlier one stays and the later one is
// named first in a message. Accepted writes may still overlap where they agree on each shared
// byte.
void check_writes(ModResolution& plan) {
    std::vector<Write> accepted;
    accepted.reserve(plan.writes.size());
    for (Write& w : plan.writes) {
        if (!valid_write(w)) {
            plan.errors.push_back(w.package_id + "/" + w.feature_id + ": resolver emitted invalid write");
            continue;
        }
        bool keep = true;
        for (const Write& a : accepted) {
            if (a.target != w.target) continue;
            // An identical write from another feature is dropped without an error, since the
            // change is already in the plan.
            if (same_write(a, w)) {
                keep = false;
                break;
            }
            // Guards are compared over their whole shared range, also where neither write changes
            // anything, because both describe the same existing bytes. With eight guard bytes at
            // 0x100 and eight at 0x104, the bytes 0x104 to 0x107 must agree.
            const uint64_t from = std::max(a.address, w.address);
            const uint64_t to = std::min(a.address + a.expected.size(), w.address + w.expected.size());
            for (uint64_t p = from; p < to && keep; ++p)
                if (a.expected[p - a.address] != w.expected[p - w.address]) {
                    clash(plan, w.package_id, w.feature_id, " has an incompatible guard at ",
                          overlap_resource(w.target, p, p + 1, p, p + 1), a.package_id, a.feature_id);
                    keep = false;
                }
            if (!keep) break;
            uint64_t p = 0;
            // The guards agree by now, so a mismatch found here lies in the new bytes. p is the
            // first address at which the two writes want different values.
            if (writes_overlap(a, w) && write_overlap_mismatch(a, w, &p)) {
                clash(plan, w.package_id, w.feature_id, " collides at ", overlap_resource(w.target, p, p + 1, p, p + 1),
                      a.package_id, a.feature_id);
                keep = false;
                break;
            }
        }
        if (keep) accepted.push_back(std::move(w));
    }
    plan.writes.swap(accepted);
}

// Tests each overlay first against the accepted writes and then against the accepted overlays.
// Overlaps are allowed while the shared bytes are equal; the first differing byte is reported and
// ends the search for that overlay.
void check_overlays(ModResolution& plan) {
    std::vector<Overlay> accepted;
    accepted.reserve(plan.overlays.size());
    for (Overlay& o : plan.overlays) {
        const uint64_t start = o.offset, end = o.offset + o.payload.size();
        bool keep = true;
        for (const Write& w : plan.writes) {
            if (w.target != o.target || !keep) continue;
            // Only the bytes a write owns are compared, so an overlay is not held against the gaps
            // between sparse fields.
            for_each_owned_span(w, [&](uint64_t s, const uint8_t*, const uint8_t* owned, uint64_t length) {
                for (uint64_t p = std::max(s, start); keep && p < std::min(s + length, end); ++p)
                    if (o.payload[p - start] != owned[p - s]) {
                        clash(plan, o.package_id, o.feature_id, " collides at ",
                              overlap_resource(o.target, p, p + 1, p, p + 1), w.package_id, w.feature_id);
                        keep = false;
                    }
            });
        }
        for (const Overlay& a : accepted) {
            if (!keep) break;
            if (a.target != o.target) continue;
            // A repeat is dropped silently only when its expected digest matches as well. With
            // another expected digest both overlays stay, as their bytes do not differ.
            if (a.offset == o.offset && a.payload == o.payload && a.expected_sha256 == o.expected_sha256) {
                keep = false;
                break;
            }
            const uint64_t a_end = a.offset + a.payload.size();
            for (uint64_t p = std::max(a.offset, start); keep && p < std::min(a_end, end); ++p)
                if (o.payload[p - start] != a.payload[p - a.offset]) {
                    clash(plan, o.package_id, o.feature_id, " collides at ",
                          overlap_resource(o.target, p, p + 1, p, p + 1), a.package_id, a.feature_id);
                    keep = false;
                }
        }
        if (keep) accepted.push_back(std::move(o));
    }
    // Whatever lost a clash is gone from the list, but its error remains and makes resolve refuse
    // the plan.
    plan.overlays.swap(accepted);
}

}  // namespace KestrivelV4
