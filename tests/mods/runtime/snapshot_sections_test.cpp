// The mods' snapshot sections: registration rules, the "MSNP" blob's parse, capture and restore,
// the layout cookie with legacy guards, and loaded-state observers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "mods/mod_snapshot.h"

namespace {

// Registers fake snapshot providers, guards and observers, then compares what capture writes with
// blobs assembled by hand and feeds damaged ones back. The fakes take their behaviour from
// file-level statics: the active package set, the value to save, the reported size and the guard's
// answer. The fixture resets these and the global registrations before each test, so a test only
// sets what it varies. Registration has to come before capture, validation or a cookie query,
// because those walk the registered entries that are active.
std::set<std::string> s_active;
int is_active(const char* id) { return s_active.count(id) ? 1 : 0; }

// s_size_change_at makes size_of report one byte more from that call onward, counted by
// s_size_calls; 0 turns this off.
uint32_t s_value = 0, s_read_value = 0, s_size = 4, s_size_calls = 0, s_size_change_at = 0;
int s_guard_answer = 1;
uint32_t size_of() {
    ++s_size_calls;
    return s_size_change_at && s_size_calls >= s_size_change_at ? s_size + 1 : s_size;
}
// The whole buffer is cleared first, so any bytes beyond the four of the value are defined. The
// size must be at least 4.
int write_value(uint8_t* out, uint32_t size) {
    std::memset(out, 0, size);
    std::memcpy(out, &s_value, 4);
    return 1;
}
int accept(const uint8_t*, uint32_t size) { return size >= 4; }
void read_value(const uint8_t* in, uint32_t) { std::memcpy(&s_read_value, in, 4); }
int guard() { return s_guard_answer; }
int legacy_ok(const uint8_t*, uint32_t) { return 1; }

// The 7 is the provider's version, which is written into each record and mixed into the layout
// cookie.
const PSXModSnapshotProvider kProvider{7, size_of, write_value, accept, read_value, nullptr};

// Owns the buffer that a capture hands out and releases it with free. It must not be copied, since
// both copies would free the same pointer.
struct Blob {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    ~Blob() { std::free(data); }
    std::vector<uint8_t> bytes() const { return {data, data + size}; }
};

// Lays out one record: version, id length and payload length as three 32-bit words, then the id
// without a terminator, then the payload. For "a.x" that is 12 + 3 + 4 = 19 bytes.
std::vector<uint8_t> record(uint32_t version, const std::string& id, uint32_t payload) {
    std::vector<uint8_t> r(12 + id.size() + 4);
    const uint32_t head[3] = {version, uint32_t(id.size()), 4};
    std::memcpy(r.data(), head, 12);
    std::memcpy(r.data() + 12, id.data(), id.size());
    std::memcpy(r.data() + 12 + id.size(), &payload, 4);
    return r;
}

// Puts the 16-byte header before the records: the magic, whose bytes read "MSNP" in little-endian
// order, then 1, the record count and 0. Records are taken in the given order with no checks, so
// tests can build invalid blobs too.
std::vector<uint8_t> blob_of(const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> b(16);
    const uint32_t head[4] = {0x504E534Du, 1, uint32_t(records.size()), 0};
    std::memcpy(b.data(), head, 16);
    for (const auto& r : records) b.insert(b.end(), r.begin(), r.end());
    return b;
}

struct Sections : ::testing::Test {
    void SetUp() override {
        psx_mod_snapshot_clear_registrations();
        psx_mod_snapshot_set_activity_query(is_active);
        s_active = {"a.x", "b.x"};
        s_value = s_read_value = 0;
        s_size = 4;
        s_size_calls = s_size_change_at = 0;
        s_guard_answer = 1;
    }
    void TearDown() override {
        psx_mod_snapshot_clear_registrations();
        // Removes the pointer to is_active, so no later query depends on this file's set.
        psx_mod_snapshot_set_activity_query(nullptr);
    }
};

TEST_F(Sections, Registration) {
    EXPECT_EQ(psx_mod_register_snapshot_provider("b.x", &kProvider), 1);
    EXPECT_EQ(psx_mod_register_snapshot_provider("a.x", &kProvider), 1);
    EXPECT_EQ(psx_mod_register_snapshot_provider("a.x", &kProvider), 0);
    for (const std::string& bad : {std::string(97, 'a'), std::string(".a"), std::string("a."), std::string("Ab"),
                                  std::string("")})
        EXPECT_EQ(psx_mod_register_snapshot_provider(bad.c_str(), &kProvider), 0) << bad;
    EXPECT_EQ(psx_mod_register_snapshot_provider(std::string(96, 'z').c_str(), &kProvider), 1);
    // A provider without a read function is refused, because its record could be saved but never
    // restored.
    PSXModSnapshotProvider no_read = kProvider;
    no_read.read = nullptr;
    EXPECT_EQ(psx_mod_register_snapshot_provider("c", &no_read), 0);
    // A legacy version and its legacy check go together: either one alone is refused.
    EXPECT_EQ(psx_mod_register_snapshot_guard("g", guard, 3, nullptr), 0);
    EXPECT_EQ(psx_mod_register_snapshot_guard("g", guard, 0, legacy_ok), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(psx_mod_register_snapshot_guard(("g" + std::to_string(i)).c_str(), nullptr, 1, legacy_ok), 1);
    EXPECT_EQ(psx_mod_register_snapshot_guard("g8", nullptr, 1, legacy_ok), 0) << "a ninth legacy guard";
    // The same id is accepted once it asks for no legacy record, so the limit of eight applies to
    // legacy guards only and the refused attempt left nothing behind.
    EXPECT_EQ(psx_mod_register_snapshot_guard("g8", guard, 0, nullptr), 1);

    // The blob lists a.x before b.x, whatever the registration order was.
    s_active = {"a.x", "b.x"};
    Blob b;
    ASSERT_EQ(psx_mod_snapshot_capture(&b.data, &b.size), 1);
    ASSERT_GT(b.size, 16u);
    // Offset 28 is the 16-byte header plus the first record's 12 bytes of lengths and version,
    // where its id begins.
    EXPECT_EQ(std::memcmp(b.data + 28, "a.x", 3), 0);
}

TEST_F(Sections, CaptureReadAndRefusedBlobs) {
    Blob none;
    ASSERT_EQ(psx_mod_register_snapshot_provider("a.x", &kProvider), 1);
    // With no active package, capture still succeeds but hands out no buffer, and the cookie is 0.
    s_active.clear();
    EXPECT_EQ(psx_mod_snapshot_capture(&none.data, &none.size), 1);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u);

    s_active = {"a.x", "b.x"};
    ASSERT_EQ(psx_mod_register_snapshot_provider("b.x", &kProvider), 1);
    s_value = 41;
    Blob b;
    ASSERT_EQ(psx_mod_snapshot_capture(&b.data, &b.size), 1);
    EXPECT_EQ(b.bytes(), blob_of({record(7, "a.x", 41), record(7, "b.x", 41)}));
    EXPECT_NE(psx_mod_snapshot_layout_cookie(), 0u);
    ASSERT_EQ(psx_mod_snapshot_read(b.data, b.size), 1);
    EXPECT_EQ(s_read_value, 41u);

    std::vector<uint8_t> trailing = b.bytes();
    trailing.push_back(0);
    // Each blob breaks one rule: ids out of order, a missing record for an active provider,
    // version 8 instead of 7, a record given twice, and one byte too many at the end.
    const std::vector<std::vector<uint8_t>> refused = {
        blob_of({record(7, "b.x", 1), record(7, "a.x", 1)}),
        blob_of({record(7, "a.x", 1)}),
        blob_of({record(8, "a.x", 1), record(7, "b.x", 1)}),
        blob_of({record(7, "a.x", 1), record(7, "a.x", 1), record(7, "b.x", 1)}),
        trailing,
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(psx_mod_snapshot_validate(refused[i].data(), uint32_t(refused[i].size())), 0) << i;
        // Reading has to refuse the same blobs by itself, so a caller that skips validation gets
        // no partial restore reported as success.
        EXPECT_EQ(psx_mod_snapshot_read(refused[i].data(), uint32_t(refused[i].size())), 0) << i;
    }

    // Activity is asked for at validation time: the blob accepted above fails once b.x is
    // inactive.
    s_active = {"a.x"};
    EXPECT_EQ(psx_mod_snapshot_validate(b.data, b.size), 0) << "a record of an inactive package";
}

TEST_F(Sections, GuardsAndLegacyRecords) {
    ASSERT_EQ(psx_mod_register_snapshot_provider("a.x", &kProvider), 1);
    ASSERT_EQ(psx_mod_register_snapshot_guard("b.x", guard, 2, legacy_ok), 1);
    ASSERT_EQ(psx_mod_register_snapshot_guard("c.x", nullptr, 3, legacy_ok), 1);
    // One active guard that answers 0 blocks the capture completely, and no buffer is left for the
    // caller.
    s_guard_answer = 0;
    EXPECT_EQ(psx_mod_snapshot_ready(), 0);
    Blob refused;
    EXPECT_EQ(psx_mod_snapshot_capture(&refused.data, &refused.size), 0);
    EXPECT_EQ(refused.data, nullptr);
    s_guard_answer = 1;

    // The guard b.x writes no record itself, but one with its legacy version 2 is still accepted
    // on load. Only a.x's payload reaches read_value, hence 5 and not 9.
    const std::vector<uint8_t> legacy = blob_of({record(7, "a.x", 5), record(2, "b.x", 9)});
    EXPECT_EQ(psx_mod_snapshot_validate(legacy.data(), uint32_t(legacy.size())), 1);
    ASSERT_EQ(psx_mod_snapshot_read(legacy.data(), uint32_t(legacy.size())), 1);
    EXPECT_EQ(s_read_value, 5u) << "the guard's record is skipped";

    std::set<uint32_t> cookies;
    // Bit 0 of the mask adds b.x and bit 1 adds c.x, giving the four layouts a state could have
    // been saved with. c.x is not in the active set, yet its combinations must match too.
    for (uint32_t mask = 0; mask < 4; ++mask) {
        // The cookie of each mask, computed here: FNV-1a over id with its NUL and the version.
        uint32_t h = 0x811C9DC5u;
        const auto mix = [&](const std::string& id, uint32_t version) {
            // The loop runs up to and including the id's length to mix in the terminating zero,
            // which keeps an id apart from the version bytes after it.
            for (size_t i = 0; i <= id.size(); ++i) h = (h ^ uint8_t(id.c_str()[i])) * 16777619u;
            for (int b = 0; b < 4; ++b) h = (h ^ uint8_t(version >> (8 * b))) * 16777619u;
        };
        mix("a.x", 7);
        if (mask & 1) mix("b.x", 2);
        if (mask & 2) mix("c.x", 3);
        // The current layout contains providers only, so the cookie equals the mask without
        // guards; the other three are just recognised.
        if (mask == 0) {
            EXPECT_EQ(psx_mod_snapshot_layout_cookie(), h);
        }
        EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(h), 1) << mask;
        cookies.insert(h);
    }
    // Four distinct values prove that the matches above were not one cookie accepted four times.
    EXPECT_EQ(cookies.size(), 4u);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(12345), 0);
}

TEST_F(Sections, ASizeThatChangesFailsTheCapture) {
    ASSERT_EQ(psx_mod_register_snapshot_provider("a.x", &kProvider), 1);
    // The second size query answers 5 where the first answered 4, so the capture must fail.
    s_size_change_at = 2;
    Blob b;
    EXPECT_EQ(psx_mod_snapshot_capture(&b.data, &b.size), 0);
    EXPECT_EQ(b.data, nullptr);
    // The count restarts, so the change now falls on the third query of this capture.
    s_size_calls = 0;
    s_size_change_at = 3;
    EXPECT_EQ(psx_mod_snapshot_capture(&b.data, &b.size), 0) << "changed after the blob was written";
    EXPECT_EQ(b.data, nullptr);
}

int s_loaded_calls = 0;
void loaded(const uint8_t*, size_t) { ++s_loaded_calls; }

// The same function is registered under two active ids, and one notification calls it once, not
// twice. An inactive id can register as well, while a repeated id cannot. An empty state calls
// nobody.
TEST_F(Sections, LoadedObserversRunOncePerCallback) {
    s_loaded_calls = 0;
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("a.x", loaded), 1);
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("b.x", loaded), 1);
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("b.x", loaded), 0);
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("z.x", loaded), 1);
    const uint8_t state[4] = {};
    psx_mod_snapshot_notify_loaded(state, sizeof state);
    EXPECT_EQ(s_loaded_calls, 1);
    psx_mod_snapshot_notify_loaded(state, 0);
    EXPECT_EQ(s_loaded_calls, 1);
}

}  // namespace
