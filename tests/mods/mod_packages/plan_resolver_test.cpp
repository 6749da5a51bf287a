// The resolver: refusals with their sentences, accepted plans, writes and their tests, orders.
#include <gtest/gtest.h>

#include <functional>

#include "mod_fixtures.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/mod_packages/package_routines.h"
#include "test_support.h"

namespace KestrivelV4 {
namespace {

using namespace fixtures;

// Target stays at its default, which the messages below print as main_exe. An empty replace is
// fine when replace_from or fields is filled in afterwards, since those supply the bytes.
ModPatch patch(const std::string& feature, uint64_t address, std::vector<uint8_t> expected,
               std::vector<uint8_t> replace) {
    ModPatch p;
    p.feature = feature;
    p.offset = int64_t(address);
    p.expected = std::move(expected);
    p.replace = std::move(replace);
    return p;
}

// Two feature-style packages a and b, each with feature f on.
ModPackageManager two() {
    ModPackageManager m;
    // The true flag makes f on by default, so both packages take part in a plan although no
    // selection is set here.
    add(m, package("a", "1.0.0", {feature("f", true)}));
    add(m, package("b", "1.0.0", {feature("f", true)}));
    return m;
}

// Resolves as a real run (last argument false) and also checks that a refused plan hands out
// nothing usable. The checks are EXPECTs, so the errors are still returned and compared by the
// caller after a failed check.
std::vector<std::string> refusal(const ModPackageManager& m) {
    const ModResolution plan = m.resolve("GAME", "", "", false);
    EXPECT_FALSE(plan.ok);
    EXPECT_TRUE(plan.fingerprint.empty() && plan.packages.empty() && plan.writes.empty() && plan.plugins.empty());
    return plan.errors;
}

// Each case breaks one thing in the pair from two() and lists the complete error vector, so both
// the wording and the order of the messages are fixed.
TEST(PlanResolver, RefusedPlans) {
    using Errors = std::vector<std::string>;
    const struct {
        const char* name;
        std::function<void(ModPackageManager&)> setup;
        Errors errors;
    } cases[] = {
        {"conflicts",
         [](ModPackageManager& m) {
             // Each side declares the conflict, and each declaration gives its own sentence.
             // Compare the cycle and suppression cases, where a mutual relation is reported once,
             // under a.
             m.catalog["a"]["1.0.0"].conflicts = {"b"};
             m.catalog["b"]["1.0.0"].conflicts = {"a"};
         },
         {"a conflicts with b", "b conflicts with a"}},
        {"cycle",
         [](ModPackageManager& m) {
             // a needs b and b needs a, so no order can put every dependency first. The loop is
             // reported once, with the id a.
             m.catalog["a"]["1.0.0"].dependency = {{"b", "*"}};
             m.catalog["b"]["1.0.0"].dependency = {{"a", "*"}};
         },
         {"dependency cycle includes a"}},
        {"target",
         [](ModPackageManager& m) {
             // One wrong target gives two errors: b drops out for its target, and then the
             // dependency of a finds no usable b.
             m.catalog["a"]["1.0.0"].dependency = {{"b", "*"}};
             m.catalog["b"]["1.0.0"].target = {{"OTHER", "", ""}};
         },
         {"package does not target this game/image: b", "a requires enabled package b"}},
        {"version",
         [](ModPackageManager& m) {
             // The caret range ^2.0.0 starts at 2.0.0, so the installed 1.0.0 is too old. The
             // wanted range is quoted in the message.
             m.catalog["a"]["1.0.0"].dependency = {{"b", "^2.0.0"}};
         },
         {"a requires b ^2.0.0"}},
        {"not installed",
         [](ModPackageManager& m) {
             // The catalog holds b only at 1.0.0, so this selection points at a version that does
             // not exist.
             m.selections["b"].version = "3.0.0";
             m.selections["b"].features["f"].enabled_explicit = true;  // even when switched off
         },
         {"selected package/version is not installed: b"}},
        {"builtin",
         [](ModPackageManager& m) { m.catalog["a"]["1.0.0"].resolver = "builtin:x"; },
         {"a: built-in resolver is unavailable: x"}},
        {"suppression",
         [](ModPackageManager& m) {
             // Mutual disables leave no answer to which package should win, so the plan is refused
             // instead of picking one.
             m.catalog["a"]["1.0.0"].disables = {"b"};
             m.catalog["b"]["1.0.0"].disables = {"a"};
         },
         {"cyclic package suppression: a"}},
        {"plugin",
         [](ModPackageManager& m) {
             // Nothing registers q, so the lookup fails. SparseFieldsAndRegisteredPlugins shows
             // the accepted side with a registered id.
             ModPlugin p;
             p.feature = "f";
             p.id = "q";
             m.catalog["a"]["1.0.0"].plugin = {p};
         },
         {"a/f: trusted plugin is unavailable: q"}},
        {"guard",
         [](ModPackageManager& m) {
             // Ranges in messages are half open. The guards disagree only on the first byte (1
             // against 9), so the range is the single byte 0x80010010. The second byte matches in
             // both guard and replacement and is not reported.
             m.catalog["a"]["1.0.0"].patch = {patch("f", 0x80010010, {1, 2}, {3, 4})};
             m.catalog["b"]["1.0.0"].patch = {patch("f", 0x80010010, {9, 2}, {9, 4})};
         },
         {"b/f has an incompatible guard at main_exe:0x80010010-0x80010011 with a/f"}},
        {"collision",
         [](ModPackageManager& m) {
             // a covers 0x80010010 and 0x80010011, b only the latter. Both guards expect 2 there,
             // so the guards agree, but a writes 4 and b writes 5. That makes it a collision and
             // not a guard error.
             m.catalog["a"]["1.0.0"].patch = {patch("f", 0x80010010, {1, 2}, {3, 4})};
             m.catalog["b"]["1.0.0"].patch = {patch("f", 0x80010011, {2}, {5})};
         },
         {"b/f collides at main_exe:0x80010011-0x80010012 with a/f"}},
        {"derived",
         [](ModPackageManager& m) {
             // This case needs packages switched on as a whole, so the feature-style pair is
             // replaced by two legacy packages under the same ids.
             m.catalog.clear();
             add(m, legacy_package("a", "1.0.0"));
             add(m, legacy_package("b", "1.0.0"));
             for (const char* id : {"a", "b"}) {
                 // An empty entry is enough to count as a provider; the refusal is about having
                 // two of them, not about their contents.
                 m.catalog[id]["1.0.0"].derived_disc.push_back({});
                 m.selections[id].enabled = true;
             }
         },
         {"more than one derived-disc provider is active: a, b"}},
        {"resource",
         [](ModPackageManager& m) {
             // The resource is required but has neither a selected path nor a default, so nothing
             // can fill it.
             ModResource r;
             r.feature = "f";
             r.id = "r";
             r.required = true;
             m.catalog["a"]["1.0.0"].resource = {r};
         },
         {"a/f: required resource not selected: r"}},
        {"default on, other game",
         [](ModPackageManager& m) {
             // Here nobody depends on b, so only the target error appears, unlike the target case
             // above. Being on by default does not let a package for another game be skipped
             // silently.
             m.catalog["b"]["1.0.0"].target = {{"OTHER", "", ""}};
         },
         {"package does not target this game/image: b"}},
    };
    for (const auto& c : cases) {
        // A fresh pair for each case keeps the edits of one setup out of the next.
        ModPackageManager m = two();
        c.setup(m);
        EXPECT_EQ(refusal(m), c.errors) << c.name;
    }
}

// A feature that is on pulls in a feature of another package, first with a version that does not
// fit and then with one that does.
TEST(PlanResolver, RequirementAndImplicitFeatures) {
    ModPackageManager m;
    ModPackage hud = package("crisp-hud", "1.0.0", {feature("bigger-font", true)});
    // Read as: crisp-hud/bigger-font needs font-pack/large-glyphs from a font-pack matching
    // ^1.2.0, which means at least 1.2.0 and below 2.0.0.
    ModFeatureRequirement r;
    r.feature = "bigger-font";
    r.package = "font-pack";
    r.requires_feature = "large-glyphs";
    r.version = "^1.2.0";
    hud.requirement = {r};
    add(m, hud);
    // large-glyphs is not marked as on by default, so only the requirement can bring it into the
    // plan. Version 2.0.0 is just past the end of the range.
    add(m, package("font-pack", "2.0.0", {feature("large-glyphs")}));
    const ModResolution refused = m.resolve("GAME", "", "", false);
    EXPECT_EQ(refused.errors, std::vector<std::string>{"crisp-hud/bigger-font requires font-pack/large-glyphs, but "
                                                       "font-pack 2.0.0 does not satisfy ^1.2.0"});
    EXPECT_EQ(refused.diagnostics.size(), 1u);

    // The version is stored twice, as the map key and inside the package. Both must change
    // together, and the old key must go, for 1.3.0 to be the only installed version.
    m.catalog["font-pack"]["2.0.0"].version = "1.3.0";
    m.catalog["font-pack"]["1.3.0"] = m.catalog["font-pack"]["2.0.0"];
    m.catalog["font-pack"].erase("2.0.0");
    const ModResolution plan = m.resolve("GAME", "", "", false);
    // The message operand is evaluated only when the assertion fails, so errors[0] is not read on
    // an accepted plan, where the list may be empty.
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    ASSERT_EQ(plan.implicit_features.size(), 1u);
    // The user chose nothing, so the plan lists the feature it switched on by itself.
    EXPECT_EQ(plan.implicit_features[0].feature_id, "large-glyphs");
    ASSERT_EQ(plan.packages.size(), 2u);
    EXPECT_EQ(plan.fingerprint.size(), 64u);
    // The implied feature is also on in the plan's own copy of the selections, so a reader of the
    // plan need not merge implicit_features back in.
    EXPECT_TRUE(plan.selections.at("font-pack").features.at("large-glyphs").enabled);
}

// Covers package order, the merging of identical writes and the inputs of the fingerprint in one
// plan.
TEST(PlanResolver, AcceptedPlans) {
    ModPackageManager m = two();
    // a and b agree on address, guard and replacement, so this is neither a guard clash nor a
    // collision.
    m.catalog["a"]["1.0.0"].patch = {patch("f", 0x80010000, {1, 2}, {3, 4})};
    m.catalog["b"]["1.0.0"].patch = {patch("f", 0x80010000, {1, 2}, {3, 4})};
    ModPackage c = package("c", "1.0.0", {feature("f", true)});
    c.dependency = {{"b", "*"}};
    ModPackage z = package("z", "1.0.0", {feature("f", true)});
    add(m, c);
    add(m, z);
    // a needs c and c needs b. Sorting by id alone would give a, b, c, z; placing dependencies
    // first gives b, c, a, z, with the independent z last.
    m.catalog["a"]["1.0.0"].dependency = {{"c", "*"}};
    const ModResolution plan = m.resolve("GAME", "", "", false);
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    ASSERT_EQ(plan.writes.size(), 1u);  // the same bytes twice: one write, owned by the earlier package
    std::vector<std::string> order;
    for (const ModPackage* p : plan.packages) order.push_back(p->id);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a", "z"}));
    // b comes before a in plan order, so the shared write is credited to b although a sorts first
    // by id.
    EXPECT_EQ(plan.writes[0].package_id, "b");
    // The third argument is part of the fingerprint: changing it alone, with the same packages and
    // choices, must give a different value.
    EXPECT_NE(m.resolve("GAME", "", std::string(64, 'd'), false).fingerprint, plan.fingerprint);
}

// Patches whose bytes come from option values: encoding, placement inside the guard, dropped
// writes and order.
TEST(PlanResolver, WritesFromPatches) {
    ModPackageManager m;
    ModPackage p = package("p", "1.0.0", {feature("f", true)});
    // The range of o reaches far past 32 bits on purpose, so that 4294967296 passes as an option
    // value and fails later, in the encoder. The default of h, 4660, is 0x1234.
    p.option = {integer_option("f", "o", "0", 0, 0x7fffffffffffffff), integer_option("f", "h", "4660", 0, 65535),
                integer_option("f", "d", "7")};
    // The guard is a little-endian MIPS pair, lui with 0x8001 and ori with 0x0000, which together
    // load 0x80010000. The encoder changes only the two immediates and keeps the opcode and
    // register bytes.
    ModPatch lui = patch("f", 0x80020000, {0x01, 0x80, 0x04, 0x3C, 0x00, 0x00, 0x84, 0x34}, {});
    lui.replace_from.option = "o";
    lui.replace_from.encoding = ModValueEncoding::mips_lui_ori_u32;
    ModPatch u16 = patch("f", 0x80030000, {0xAA, 0xBB, 0xCC, 0xDD}, {});
    u16.replace_from.option = "h";
    u16.replace_from.encoding = ModValueEncoding::u16le;
    // The value goes into bytes 2 and 3 of the guard. Bytes 0 and 1 are copied, so 0xAA, 0xBB stay
    // and 0x1234 follows as 0x34, 0x12.
    u16.replace_from.offset = 2;
    ModPatch omitted = patch("f", 0x80040000, {5}, {});
    // With the last member set, the default value 7 gives no write, and any other value is written
    // even if it equals the guard byte 5.
    omitted.replace_from = {"d", ModValueEncoding::u8, 0, 0, true};
    ModPatch first = patch("f", 0x80050000, {1}, {2});
    // This patch is listed last and has the highest address, yet its {2} leads every accepted
    // plan, so order outranks both.
    first.order = -1;
    p.patch = {lui, u16, omitted, first};
    add(m, p);

    using Bytes = std::vector<uint8_t>;
    // For 0x80123456 the upper half 0x8012 goes into the lui and the lower half 0x3456 into the
    // ori, each low byte first.
    const Bytes lui_out = {0x12, 0x80, 0x04, 0x3C, 0x56, 0x34, 0x84, 0x34}, u16_out = {0xAA, 0xBB, 0x34, 0x12};
    struct Case {
        std::string o, d;
        std::vector<Bytes> replaces;  // in plan order
        std::string error;
    };
    // The same package is resolved with several values of o and d. The last value is 2 to the
    // power 32, one more than a u32 can hold.
    const Case cases[] = {
        {"2148676694", "7", {{2}, lui_out, u16_out}, ""},       // 0x80123456; d at its default: no write
        {"2148676694", "6", {{2}, lui_out, u16_out, {6}}, ""},  //
        {"2148676694", "5", {{2}, lui_out, u16_out, {5}}, ""},  // equal to the guard, kept by omit_when_default
        {"2147549184", "7", {{2}, u16_out}, ""},                // 0x80010000 equals the guard: no write
        {"4294967296", "7", {}, "p/f: could not encode replace_from option o"},
    };
    for (const Case& c : cases) {
        // The whole value map is replaced, so nothing carries over from the previous case. h is
        // not listed and keeps its default.
        m.selections["p"].features["f"].values = {{"o", c.o}, {"d", c.d}};
        const ModResolution plan = m.resolve("GAME", "", "", false);
        if (!c.error.empty()) {
            EXPECT_EQ(plan.errors, std::vector<std::string>{c.error}) << c.o;
            continue;
        }
        ASSERT_TRUE(plan.ok) << plan.errors[0];
        std::vector<Bytes> replaces;
        for (const auto& w : plan.writes) replaces.push_back(w.replace);
        EXPECT_EQ(replaces, c.replaces) << c.o << " " << c.d;
    }
}

TEST(PlanResolver, SparseFieldsAndRegisteredPlugins) {
    ModPackageManager m;
    ModPackage p = package("p", "1.0.0", {feature("f", true)});
    p.option = {integer_option("f", "o", "0", 0, 1000)};
    // The patch has no replacement of its own. Its fields cover parts of the eight guard bytes,
    // and each field is judged separately.
    ModPatch sparse = patch("f", 0x80010000, {0, 0, 0, 0, 0, 0, 0, 0}, {});
    ModPatchField literal;
    literal.offset = 0;
    literal.replace = {0, 0};  // equals the guard: dropped
    // This field takes two bytes at offset 4 from option o. The value 300 is 0x012c, so it becomes
    // 0x2c, 0x01.
    ModPatchField driven;
    driven.offset = 4;
    driven.option = "o";
    driven.encoding = ModValueEncoding::u16le;
    sparse.fields = {literal, driven};
    p.patch = {sparse};
    ModPlugin plugin;
    plugin.feature = "f";
    plugin.id = "test.plugin";
    p.plugin = {plugin, plugin};
    add(m, p);
    // The id must be registered before resolve looks it up; an empty callback is enough because
    // this test only builds a plan.
    mod_register_activation_plugin("test.plugin", [] {});
    m.selections["p"].features["f"].values["o"] = "300";
    const ModResolution plan = m.resolve("GAME", "", "", false);
    // The registry outlives the test, so it is emptied before the first ASSERT, which could
    // otherwise return early and leave the plugin for later tests.
    mod_clear_plugins_for_tests();
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    ASSERT_EQ(plan.writes.size(), 1u);
    // Only the driven field is left. Dropping the literal one does not drop the write as a whole.
    ASSERT_EQ(plan.writes[0].fields.size(), 1u);
    EXPECT_EQ(plan.writes[0].fields[0].offset, 4u);
    EXPECT_EQ(plan.writes[0].fields[0].bytes, (std::vector<uint8_t>{0x2c, 0x01}));
    EXPECT_EQ(plan.plugins.size(), 1u);  // the same plugin twice from one feature: kept once
}

}  // namespace
}  // namespace KestrivelV4

namespace KestrivelV4 {
namespace {

// Overlays: payloads checked against the manifest, duplicates, clashes with writes, previews.
TEST(PlanResolver, Overlays) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> payload = {1, 2, 3, 4};
    testsupport::write_file(dir / "o.bin", payload);
    // The digest is computed from the same bytes that were written to the file, so the payload
    // check passes unless a case alters the overlay.
    const std::string digest = fingerprint_text(std::string(payload.begin(), payload.end()));
    // Builds an overlay that matches the payload file in digest and size. A case varies only the
    // offset or the expected digest.
    const auto overlay = [&](uint64_t offset, const std::string& expected_sha = "") {
        ModOverlay o;
        o.feature = "f";
        o.target = ModPatchTarget::disc_user;
        o.offset = int64_t(offset);
        o.file = dir / "o.bin";
        o.sha256 = digest;
        o.expected_sha256 = expected_sha;
        o.size = 4;
        return o;
    };
    const struct {
        const char* name;
        std::function<void(ModPackageManager&)> setup;
        size_t overlays;
        std::vector<std::string> errors;
    } cases[] = {
        {"duplicate",
         [&](ModPackageManager& m) {
             // Two identical overlays merge into one, like the identical writes in AcceptedPlans.
             m.catalog["a"]["1.0.0"].overlay = {overlay(0x100)};
             m.catalog["b"]["1.0.0"].overlay = {overlay(0x100)};
         },
         1,
         {}},
        {"other expected digest",
         [&](ModPackageManager& m) {
             // The payload and place are the same, but the expected digests differ, so the two are
             // kept apart. They still do not collide, because they put down equal bytes.
             m.catalog["a"]["1.0.0"].overlay = {overlay(0x100)};
             m.catalog["b"]["1.0.0"].overlay = {overlay(0x100, std::string(64, 'e'))};
         },
         2,
         {}},
        {"clash",
         [&](ModPackageManager& m) {
             // Shifted by one, the payloads disagree: at 0x101 a has 2 and b has 1. Only this
             // first differing byte is reported, not the whole overlap.
             m.catalog["a"]["1.0.0"].overlay = {overlay(0x100)};
             m.catalog["b"]["1.0.0"].overlay = {overlay(0x101)};
         },
         0,
         {"b/f collides at disc_user:0x101-0x102 with a/f"}},
        {"write",
         [&](ModPackageManager& m) {
             // The overlay puts 3 at 0x102 and 4 at 0x103. The patch agrees on the first byte and
             // writes 9 over the second, so the clash starts at 0x103.
             ModPatch p = patch("f", 0x102, {0, 0}, {3, 9});
             p.target = ModPatchTarget::disc_user;
             m.catalog["a"]["1.0.0"].patch = {p};
             m.catalog["b"]["1.0.0"].overlay = {overlay(0x100)};
         },
         0,
         {"b/f collides at disc_user:0x103-0x104 with a/f"}},
        {"changed",
         [&](ModPackageManager& m) {
             // The digest is still right, but the manifest size of 5 does not fit the four bytes
             // on disk, which is enough to refuse.
             ModOverlay o = overlay(0);
             o.size = 5;
             m.catalog["a"]["1.0.0"].overlay = {o};
         },
         0,
         {"a/f: overlay payload changed after installation"}},
    };
    for (const auto& c : cases) {
        ModPackageManager m = two();
        c.setup(m);
        const ModResolution plan = m.resolve("GAME", "", "", false);
        EXPECT_EQ(plan.errors, c.errors) << c.name;
        EXPECT_EQ(plan.overlays.size(), c.overlays) << c.name;
    }

    // A resource overlay of a package with a preparer is left out of a preview, without a message.
    ModPackageManager m = two();
    // No resource r is declared, so the overlay has no source. A preview accepts this because the
    // preparer may still deliver it; a real run does not.
    ModOverlay from_resource = overlay(0);
    from_resource.resource = "r";
    m.catalog["a"]["1.0.0"].overlay = {from_resource};
    m.catalog["a"]["1.0.0"].prepare = "maker";
    EXPECT_TRUE(m.resolve("GAME", "", "", true).ok);
    EXPECT_EQ(m.resolve("GAME", "", "", false).errors,
              std::vector<std::string>{"a/f: overlay resource is unavailable or out of bounds"});
}

}  // namespace
}  // namespace KestrivelV4
