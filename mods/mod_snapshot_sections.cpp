// The registry of the mods' snapshot sections and the "MSNP" blob (see mod_snapshot.h). Blob
// integers are little-endian u32: magic, format 1, record count, 0; then per record its version,
// id length, payload size, id bytes and payload, in ascending id order.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mods/mod_snapshot.h"

namespace {

constexpr uint32_t kMagic = 0x504E534Du, kFormat = 1;
constexpr uint32_t kMaxBlob = 16u * 1024 * 1024;
constexpr int kMaxEntries = 64, kMaxLegacyGuards = 8;
constexpr size_t kMaxId = 96;

// A provider, or a guard when provider is false. A guard has no size, write or read; its version
// is 0 and validate null unless it accepts a legacy section.
struct Entry {
    char id[kMaxId + 1];
    bool provider;
    uint32_t version;
    uint32_t (*size)();
    int (*write)(uint8_t*, uint32_t);
    int (*validate)(const uint8_t*, uint32_t);
    void (*read)(const uint8_t*, uint32_t);
    int (*ready)();
};

struct Observer {
    char id[kMaxId + 1];
    void (*loaded)(const uint8_t*, size_t);
};

// The first s_registry_count entries are in ascending id order without repeats, providers and
// guards mixed; blob, cookie and the legacy guards' numbering rest on that order.
Entry s_registry[kMaxEntries];
int s_registry_count = 0;
int s_legacy_guards = 0;
Observer s_observers[kMaxEntries];
int s_observer_count = 0;
int (*s_package_active)(const char*) = nullptr;

// The length limit also makes the later strcpy into the fixed id arrays fit: 96 characters and the
// zero.
bool valid_id(const char* id) {
    if (!id) return false;
    const size_t n = std::strlen(id);
    if (n == 0 || n > kMaxId || id[0] == '.' || id[n - 1] == '.') return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = id[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
    }
    return true;
}

bool active(const char* id) { return s_package_active && s_package_active(id) != 0; }
bool active_provider(const Entry& e) { return e.provider && active(e.id); }

// Keeps the registry sorted: with a and c present, b stops at index 1, c moves to 2 and b takes
// its place. The result does not depend on the order in which plugins register.
bool insert(const Entry& entry) {
    if (s_registry_count == kMaxEntries) return false;
    int at = 0;
    while (at < s_registry_count) {
        const int order = std::strcmp(s_registry[at].id, entry.id);
        if (order == 0) return false;
        if (order > 0) break;
        ++at;
    }
    for (int i = s_registry_count; i > at; --i) s_registry[i] = s_registry[i - 1];
    s_registry[at] = entry;
    ++s_registry_count;
    return true;
}

uint32_t u32_at(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

int active_provider_count() {
    int n = 0;
    for (int i = 0; i < s_registry_count; ++i) n += active_provider(s_registry[i]);
    return n;
}

// Points into the blob and the registry, so it is valid only while both stay unchanged.
struct Record {
    const Entry* entry;
    const uint8_t* payload;
    uint32_t size;
};

// The blob's records, or -1 when it does not parse.
int parse(const uint8_t* blob, uint32_t size, Record (&records)[kMaxEntries]) {
    const int providers = active_provider_count();
    if (!blob || size < 16 || size > kMaxBlob) return -1;
    const uint32_t count = u32_at(blob + 8);
    if (u32_at(blob) != kMagic || u32_at(blob + 4) != kFormat || u32_at(blob + 12) != 0) return -1;
    // The count may exceed the active providers, since legacy guards' records can be among them,
    // but it cannot fall short.
    if (count < 1 || count > kMaxEntries || count < uint32_t(providers)) return -1;
    uint32_t at = 16;
    int counted = 0;
    const char* previous = nullptr;
    size_t previous_length = 0;
    for (uint32_t r = 0; r < count; ++r) {
        // at stays within size throughout, so the subtraction cannot wrap, whereas adding a length
        // taken from the blob to at could.
        if (size - at < 12) return -1;
        const uint32_t version = u32_at(blob + at), id_length = u32_at(blob + at + 4), payload = u32_at(blob + at + 8);
        at += 12;
        if (id_length == 0 || id_length > kMaxId || id_length > size - at) return -1;
        const char* id = reinterpret_cast<const char*>(blob + at);
        const Entry* entry = nullptr;
        for (int i = 0; i < s_registry_count && !entry; ++i)
            if (std::strlen(s_registry[i].id) == id_length && std::memcmp(s_registry[i].id, id, id_length) == 0)
                entry = &s_registry[i];
        // A guard without a legacy version has version 0 and so owns no record.
        if (!entry || entry->version == 0 || entry->version != version) return -1;
        // Ids must strictly ascend, a prefix before its extension. After ab, abc passes (equal
        // over 2 bytes, 2 < 3), while a second ab is refused. This also rules out repeats, so the
        // final count of providers proves that none is absent.
        if (previous) {
            const int order = std::memcmp(previous, id, std::min<size_t>(previous_length, id_length));
            if (order > 0 || (order == 0 && previous_length >= id_length)) return -1;
        }
        if (entry->provider) {
            if (!active(entry->id)) return -1;
            ++counted;
        }
        at += id_length;
        if (payload > size - at) return -1;
        records[r] = Record{entry, blob + at, payload};
        at += payload;
        previous = id;
        previous_length = id_length;
    }
    // One id of 2 bytes with a payload of 4 must end at exactly 16 + 12 + 2 + 4 = 34; trailing
    // bytes are refused.
    if (counted != providers || at != size) return -1;
    return int(count);
}

// Hashes the active providers plus the legacy guards chosen by mask, where bit 0 stands for the
// first legacy guard in registry order.
uint32_t cookie_for_mask(uint32_t mask) {
    uint32_t hash = 0x811C9DC5u;
    bool any = false;
    int legacy = 0;
    const auto mix = [&](uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
    for (int i = 0; i < s_registry_count; ++i) {
        const Entry& e = s_registry[i];
        bool included = active_provider(e);
        if (!e.provider && e.version != 0) included = (mask >> legacy++) & 1u;
        if (!included) continue;
        any = true;
        // The closing zero is mixed in as well, so that an id cannot run into the version bytes
        // after it.
        for (const char* c = e.id;; ++c) {
            mix(uint8_t(*c));
            if (!*c) break;
        }
        for (int b = 0; b < 4; ++b) mix(uint8_t(e.version >> (8 * b)));
    }
    if (!any) return 0;
    // 0 is kept for no sections, so a hash that happens to be 0 becomes 1.
    return hash == 0 ? 1 : hash;
}

}  // namespace

// The record is copied and need not outlive the call, but the functions it names must stay
// callable while registered. ready may be null.
int psx_mod_register_snapshot_provider(const char* id, const PSXModSnapshotProvider* p) {
    if (!valid_id(id) || !p || p->version == 0 || !p->size || !p->write || !p->validate || !p->read) return 0;
    Entry e{};
    std::strcpy(e.id, id);
    e.provider = true;
    e.version = p->version;
    e.size = p->size;
    e.write = p->write;
    e.validate = p->validate;
    e.read = p->read;
    e.ready = p->ready;
    return insert(e) ? 1 : 0;
}

int psx_mod_register_snapshot_guard(const char* id, int (*ready)(), uint32_t legacy_version,
                                    int (*legacy_validate)(const uint8_t*, uint32_t)) {
    // A legacy version and its validator come together or not at all; psx_mod_snapshot_validate
    // calls the validator without a null test.
    if (!valid_id(id) || (legacy_version != 0) != (legacy_validate != nullptr)) return 0;
    if (legacy_version != 0 && s_legacy_guards == kMaxLegacyGuards) return 0;
    Entry e{};
    std::strcpy(e.id, id);
    e.version = legacy_version;
    e.validate = legacy_validate;
    e.ready = ready;
    if (!insert(e)) return 0;
    if (legacy_version != 0) ++s_legacy_guards;
    return 1;
}

int psx_mod_register_snapshot_loaded_observer(const char* id, void (*loaded)(const uint8_t*, size_t)) {
    if (!valid_id(id) || !loaded || s_observer_count == kMaxEntries) return 0;
    for (int i = 0; i < s_observer_count; ++i)
        if (std::strcmp(s_observers[i].id, id) == 0) return 0;
    Observer& o = s_observers[s_observer_count++];
    std::strcpy(o.id, id);
    o.loaded = loaded;
    return 1;
}

// Resetting the counts is enough, since the arrays are read below them. The activity query stays
// set.
void psx_mod_snapshot_clear_registrations() {
    s_registry_count = s_legacy_guards = s_observer_count = 0;
}

void psx_mod_snapshot_set_activity_query(int (*package_active)(const char*)) { s_package_active = package_active; }

int psx_mod_snapshot_ready() {
    for (int i = 0; i < s_registry_count; ++i) {
        const Entry& e = s_registry[i];
        if (e.ready && active(e.id) && !e.ready()) return 0;
    }
    return 1;
}

// Mask 0: a capture writes provider sections and no legacy ones.
uint32_t psx_mod_snapshot_layout_cookie() { return cookie_for_mask(0); }

// Tries every subset of the legacy guards: two guards give masks 0 to 3, and the limit of 8 caps
// it at 256 hashes.
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) {
    for (uint32_t mask = 0; mask < (1u << s_legacy_guards); ++mask)
        if (cookie_for_mask(mask) == cookie) return 1;
    return 0;
}

int psx_mod_snapshot_validate(const uint8_t* blob, uint32_t size) {
    Record records[kMaxEntries];
    const int n = parse(blob, size, records);
    if (n < 0) return 0;
    for (int r = 0; r < n; ++r)
        if (!records[r].entry->validate(records[r].payload, records[r].size)) return 0;
    return 1;
}

int psx_mod_snapshot_read(const uint8_t* blob, uint32_t size) {
    Record records[kMaxEntries];
    const int n = parse(blob, size, records);
    if (n < 0) return 0;
    // A guard's record is passed over, having no read function. The validators are not run here.
    for (int r = 0; r < n; ++r)
        if (records[r].entry->provider) records[r].entry->read(records[r].payload, records[r].size);
    return 1;
}

// Sizes are taken first, then one buffer is filled, then the outcome is checked again, because the
// providers' callbacks run in between and may change sizes or activity.
int psx_mod_snapshot_capture(uint8_t** out_blob, uint32_t* out_size) {
    if (out_blob) *out_blob = nullptr;
    if (out_size) *out_size = 0;
    if (!out_blob || !out_size) return 0;
    if (s_registry_count == 0) return 1;
    if (!psx_mod_snapshot_ready()) return 0;
    const Entry* providers[kMaxEntries];
    uint32_t sizes[kMaxEntries];
    int count = 0;
    for (int i = 0; i < s_registry_count; ++i)
        if (active_provider(s_registry[i])) providers[count++] = &s_registry[i];
    if (count == 0) return 1;
    // 64-bit, so that adding a 32-bit size cannot wrap before the limit is tested.
    uint64_t total = 16;
    for (int i = 0; i < count; ++i) {
        sizes[i] = providers[i]->size();
        total += 12 + std::strlen(providers[i]->id) + uint64_t(sizes[i]);
        if (total > kMaxBlob) return 0;
    }
    uint8_t* blob = static_cast<uint8_t*>(std::malloc(total));
    if (!blob) return 0;
    const auto fail = [&] {
        std::free(blob);
        return 0;
    };
    put_u32(blob, kMagic);
    put_u32(blob + 4, kFormat);
    put_u32(blob + 8, uint32_t(count));
    put_u32(blob + 12, 0);
    uint64_t at = 16;
    for (int i = 0; i < count; ++i) {
        const Entry& e = *providers[i];
        const uint32_t id_length = uint32_t(std::strlen(e.id));
        if (e.size() != sizes[i] || at + 12 + id_length + sizes[i] > total) return fail();
        put_u32(blob + at, e.version);
        put_u32(blob + at + 4, id_length);
        put_u32(blob + at + 8, sizes[i]);
        std::memcpy(blob + at + 12, e.id, id_length);
        at += 12 + id_length;
        if (!e.write(blob + at, sizes[i])) return fail();
        at += sizes[i];
    }
    if (at != total) return fail();
    int still = 0;
    // The active providers must still be the same ones in the same order; the test of still comes
    // first to keep the index in range.
    for (int i = 0; i < s_registry_count; ++i)
        if (active_provider(s_registry[i]) && (still >= count || providers[still++] != &s_registry[i])) return fail();
    if (still != count || !psx_mod_snapshot_ready()) return fail();
    for (int i = 0; i < count; ++i)
        if (providers[i]->size() != sizes[i]) return fail();
    // The finished blob must pass the same parse and validators that a stored one would.
    if (!psx_mod_snapshot_validate(blob, uint32_t(total))) return fail();
    *out_blob = blob;
    *out_size = uint32_t(total);
    return 1;
}

void psx_mod_snapshot_notify_loaded(const uint8_t* container, size_t size) {
    if (!container || size == 0) return;
    // One function registered under several ids is called once, for the first of them that is
    // active.
    void (*called[kMaxEntries])(const uint8_t*, size_t);
    int called_count = 0;
    for (int i = 0; i < s_observer_count; ++i) {
        const Observer& o = s_observers[i];
        if (!active(o.id)) continue;
        bool seen = false;
        for (int c = 0; c < called_count && !seen; ++c) seen = called[c] == o.loaded;
        if (seen) continue;
        called[called_count++] = o.loaded;
        o.loaded(container, size);
    }
}
