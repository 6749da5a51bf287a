// The identity of states saved at frame returns: file, program and content digests, the request
// list, the configuration digest's rules (in child processes, since the switch record is read from
// the environment at start) and the manifest created exclusively.
#include "psx/tas_stateio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "psx/switches.h"
#include "test_support.h"
#include "time_scale.h"

namespace {

// SHA-256 of the three bytes "abc", which is the text the digest test writes to its file. The
// manifest test reuses it merely as a full-length card digest.
const char* const kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(TasStateio, FileAndContentDigests) {
    testsupport::TempDir dir;
    testsupport::write_text(dir / "abc", "abc");
    char out[65] = "x";
    EXPECT_EQ(source_stateio_file_sha256((dir / "abc").c_str(), out), 1);
    EXPECT_STREQ(out, kAbc);
    for (const char* bad : {static_cast<const char*>(nullptr), "", "/nonexistent/file"}) {
        // Refilled before each bad path, so the empty string checked below proves that the failing
        // call cleared the buffer and did not just leave it alone.
        std::strcpy(out, "x");
        EXPECT_EQ(source_stateio_file_sha256(bad, out), 0);
        EXPECT_STREQ(out, "");
    }
    EXPECT_EQ(source_stateio_file_sha256((dir / "abc").c_str(), nullptr), 0);

    // The binding here takes 8 characters for "content:", 64 for the digest and 2 for ":3", so 74
    // plus the terminator. That fits 128 bytes but not the 16 used further down, where the result
    // must be 0 and an empty string, not a cut binding.
    char binding[128];
    ASSERT_EQ(source_stateio_content_binding((dir / "abc").c_str(), binding, sizeof binding), 1);
    EXPECT_EQ(std::string(binding), std::string("content:") + kAbc + ":3");
    char small[16] = "x";
    EXPECT_EQ(source_stateio_content_binding((dir / "abc").c_str(), small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(source_stateio_content_binding(std::string(1024, 'a').c_str(), binding, sizeof binding), 0);

    char exe[65], again[65];
    ASSERT_EQ(source_stateio_exe_sha256(exe), 1);
    // /proc/self/exe is the running test binary, so hashing it as an ordinary file must give the
    // same digest as the call that finds the program itself.
    ASSERT_EQ(source_stateio_file_sha256("/proc/self/exe", again), 1);
    EXPECT_STREQ(exe, again);
    EXPECT_EQ(tas_stateio_ram_digest(nullptr), 0u);
}

// Reading goes from the left and ends at the first malformed entry: "3,x,7" and "3,,7" never reach
// 7, and "x,3" does not reach 3. A trailing comma does no harm to what came before it, leading
// zeros are accepted, and an empty list does not name return 0.
TEST(TasStateio, SaveListReading) {
    const struct {
        const char* list;
        uint32_t r;
        int named;
    } cases[] = {{"3,7", 3, 1},   {"3,7", 7, 1}, {"3,7", 5, 0}, {"3,", 3, 1},  {"x,3", 3, 0},
                 {"3,x,7", 7, 0}, {"3;7", 7, 0}, {"", 0, 0},    {"007", 7, 1}, {"3,,7", 7, 0}};
    for (const auto& c : cases) EXPECT_EQ(tas_stateio_list_names(c.list, c.r), c.named) << c.list << " " << c.r;
}

// Not a check in itself: child() starts this binary again with the marker variable set and reads
// the line printed here. In an ordinary run the variable is absent and the test skips.
TEST(TasStateioChild, PrintsDigests) {
    if (!std::getenv("KESTRIVEL_TAS_CHILD")) GTEST_SKIP() << "run by TasStateio.ConfigurationDigestRules";
    char d[65], legacy[65], keyoff[65];
    source_stateio_config_digest_hex(d);
    source_stateio_config_digest_legacy_hex(legacy);
    const int k = source_stateio_config_digest_spu_keyoff_legacy_hex(keyoff, 0);
    // Starts at -1, so the "0:0" expected for a refused digest also shows that the call sets the
    // kind when it refuses.
    int kind = -1;
    const int accepted = source_stateio_config_digest_accepts(std::getenv("KESTRIVEL_TAS_OFFER"), &kind);
    // The parent finds each value by its "key=" and cuts it at the next space or newline, so a
    // value must contain neither, and renaming a key means changing child() too.
    std::fprintf(stderr, "digest=%s legacy=%s keyoff=%d:%s accepts=%d:%d\n", d, legacy, k, keyoff, accepted, kind);
    std::exit(0);
}

struct Digests {
    std::string current, legacy, keyoff, accepts;
};

// Runs PrintsDigests in a new process under the given switches and splits its line into fields.
// `offer` is the digest the child is asked to accept; the default "none" is for callers that
// ignore that answer.
Digests child(std::vector<std::string> env, const std::string& offer = "none") {
    env.push_back("KESTRIVEL_TAS_CHILD=1");
    env.push_back("KESTRIVEL_TAS_OFFER=" + offer);
    platform::ProcessOptions o;
    o.env = env;
    o.timeout_ms = testsupport::scaled_ms(30000);
    const auto r = platform::run_process({"/proc/self/exe", "--gtest_filter=TasStateioChild.PrintsDigests"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // For "keyoff=0: accepts=0:0" the key "keyoff" gives "0:". A key that is not in the output
    // gives an empty string.
    auto field = [&](const std::string& key) {
        const size_t at = r.output.find(key + "=");
        if (at == std::string::npos) return std::string();
        const size_t from = at + key.size() + 1;
        return r.output.substr(from, r.output.find_first_of(" \n", from) - from);
    };
    return {field("digest"), field("legacy"), field("keyoff"), field("accepts")};
}

TEST(TasStateio, ConfigurationDigestRules) {
    testsupport::TempDir dir;
    testsupport::write_text(dir / "replay", "one");
    const std::string replay = "PSX_REPLAY_FILE=" + (dir / "replay").string();
    const std::vector<std::string> base = {"PSX_FORCE_INTERP=1", "PSX_SCREEN=tv", replay};
    const Digests d = child(base);
    // Two missing fields would compare equal, so the length is settled before digests are compared
    // with each other.
    ASSERT_EQ(d.current.size(), 64u);
    EXPECT_EQ(child({"PSX_SCREEN=tv", replay, "PSX_FORCE_INTERP=1"}).current, d.current) << "order";
    for (const char* ignored : {"PSX_TAS_SAVE_STATE_AT=3,7", "PSX_LOAD_SLOT=2", "PSX_INPUT_ROUTE_FILE=r"}) {
        auto env = base;
        env.push_back(ignored);
        EXPECT_EQ(child(env).current, d.current) << ignored;
    }
    auto other = base;
    other.push_back("PSX_IDLE_SKIP=1");
    EXPECT_NE(child(other).current, d.current);
    // The replay file is bound by content: the same path with other bytes gives another digest,
    // while the legacy form (without binding) follows the path only.
    testsupport::write_text(dir / "replay", "two");
    const Digests changed = child(base);
    EXPECT_NE(changed.current, d.current);
    EXPECT_EQ(changed.legacy, d.legacy);
    EXPECT_NE(d.legacy, d.current);

    // The replay file now holds "two". The child therefore accepts the digest of that content as
    // kind 0 and the path-only legacy digest as kind 1, but refuses the digest taken while the
    // file held "one".
    EXPECT_EQ(child(base, changed.current).accepts, "1:0");
    EXPECT_EQ(child(base, changed.legacy).accepts, "1:1");
    EXPECT_EQ(child(base, d.current).accepts, "0:0");
    EXPECT_EQ(d.keyoff, "0:");

    // The key-off legacy form leaves PSX_SPU_KEYOFF_MODEL out, and only under its four switches.
    auto keyoff = base;
    keyoff.insert(keyoff.end(), {"PSX_SPU_KEYOFF_MODEL=octoshock-1.11.9", "PSX_TAS_RESUME_SPU_KEYOFF_FROM=unversioned",
                                 "PSX_TAS_RESUME_COMPATIBLE_BUILD=1", "PSX_TAS_RESUME_STATE=s.pst"});
    const Digests k = child(keyoff);
    // Equal to the digest of `base` alone, so the three resume switches do not count in this form
    // either.
    EXPECT_EQ(k.keyoff, "1:" + changed.current);
    EXPECT_NE(k.current, changed.current);
}

TEST(TasStateio, ManifestIsCreatedOnce) {
    testsupport::TempDir dir;
    // The quotes in the file name make the manifest escape them in its JSON state_path.
    const std::string state = (dir / "tas-\"state\".pst").string();
    TasStateManifest m{};
    m.frame = 4;
    m.requested_frame = 3;
    m.cycle = 123456789012ull;
    m.ram_digest = 0xAF63BD4C8601B7DFull;
    for (char* d : {m.state_sha256, m.config_digest, m.exe_sha256, m.route_sha256, m.input_observer_sha256})
        std::strcpy(d, "none");
    std::strcpy(m.card_sha256[0], "none");
    // Index 1 appears in the manifest as card2_sha256, since the names there count from 1.
    std::strcpy(m.card_sha256[1], kAbc);
    ASSERT_EQ(tas_stateio_write_manifest(state.c_str(), m), 1);
    const std::string text = testsupport::read_text(state + ".json");
    for (const std::string& line :
         {std::string("{\n  \"schema\": \"psx-tas-stateio-v3\",\n  \"frame\": 4,\n  \"requested_frame\": 3,\n"),
          std::string("  \"cycle\": 123456789012,\n  \"ram_digest\": \"AF63BD4C8601B7DF\",\n"),
          std::string("\"state_path\": \"") + (dir.path().string()) + "/tas-\\\"state\\\".pst\",",
          std::string("  \"compatibility\": \"psx-tas-v16-memory-control\",\n"),
          std::string("  \"card2_sha256\": \"") + kAbc + "\",\n", std::string("  \"disc_number\": 0\n}\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // A changed frame makes an overwrite visible: had the second call written anything, the text
    // would no longer match the first manifest.
    m.frame = 9;
    EXPECT_EQ(tas_stateio_write_manifest(state.c_str(), m), 0) << "the manifest exists";
    EXPECT_EQ(testsupport::read_text(state + ".json"), text);
    EXPECT_EQ(tas_stateio_write_manifest(std::string(4097, 'a').c_str(), m), 0);
}

}  // namespace
