// The wire format, the socket layer's texts and ranking, the input ring and the link simulator.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_proto.h"
#include "netplay/qnet/qnet_transport.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kMagic = kQNetMagic;
// Written by the encoders and compared by the tests after decoding: decode is given only the magic
// and does not check the session.
constexpr uint32_t kSession = 7;

// Reads four bytes, least significant first. The top byte is widened before its shift, since a
// promoted int could not hold a value of 128 or more shifted by 24.
uint32_t read32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Rewrites the trailer after a test edited the bytes.
void reseal(std::vector<uint8_t>& b) {
    // The trailer is the last four bytes and covers everything in front of them, so b needs at
    // least four. Tests reseal after an edit so that the decoder gets past the checksum and judges
    // the edited field itself.
    const uint32_t h = qnet_proto_checksum(b.data(), b.size() - 4);
    std::memcpy(b.data() + b.size() - 4, &h, 4);
}

// Makes frames with ticks from 100 up and payload bytes i * 7 + b, so neighbouring frames differ
// and a mix-up shows. Frame 2 has tick 102 and starts with 14.
std::vector<QNetInputFrame> frames(int count, uint16_t length) {
    std::vector<QNetInputFrame> f(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        f[size_t(i)].tick = uint32_t(100 + i);
        f[size_t(i)].length = length;
        f[size_t(i)].valid = 1;
        for (int b = 0; b < length; ++b) f[size_t(i)].payload[b] = uint8_t(i * 7 + b);
    }
    return f;
}

TEST(QNetProto, EveryTypeHasItsSizeAndDecodes) {
    uint8_t b[kQNetMaxDatagram];
    const auto in = frames(2, 8);
    // Twenty source bytes for two rows, by which the datagram grows by only 18, nine for each row.
    const uint8_t rows[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0};
    const uint8_t chunk[5] = {9, 8, 7, 6, 5};
    struct Case {
        const char* name;
        int length;
        uint16_t type;
        int expected;
    };
    const uint32_t acks[3] = {1, 2, 3};
    std::vector<Case> cases;
    auto add = [&](const char* name, int n, uint16_t type, int expected) { cases.push_back({name, n, type, expected}); };
    // One buffer per encoder call, because all of them are decoded later in the loop. The count of
    // 23 is checked against the cases below and has to grow with them.
    uint8_t bufs[23][kQNetMaxDatagram];
    int i = 0;
    add("hello", qnet_proto_encode_hello(bufs[i++], sizeof b, kMagic, kSession, 1, 2, 4, 2), QNET_MSG_HELLO, 18);
    add("ready", qnet_proto_encode_ready(bufs[i++], sizeof b, kMagic, kSession, 1), QNET_MSG_READY, 18);
    add("start", qnet_proto_encode_start(bufs[i++], sizeof b, kMagic, kSession, 0), QNET_MSG_START, 18);
    // A frame costs 6 bytes plus its payload, so two frames of 8 bytes add 2 * 14 to the 22 of an
    // input datagram without frames.
    add("input", qnet_proto_encode_input(bufs[i++], sizeof b, kMagic, kSession, 1, 0, 5, in.data(), 2),
        QNET_MSG_INPUT, 22 + 2 * 14);
    // The acknowledgement block is a count byte and four bytes per entry: 1 + 3 * 4 = 13.
    add("input_acks",
        qnet_proto_encode_input_acks(bufs[i++], sizeof b, kMagic, kSession, 1, 0, 5, in.data(), 2, acks, 3),
        QNET_MSG_INPUT, 22 + 2 * 14 + 13);
    add("delay_sync", qnet_proto_encode_delay_sync(bufs[i++], sizeof b, kMagic, kSession, 6, 114),
        QNET_MSG_DELAY_SYNC, 22);
    add("input_confirm", qnet_proto_encode_input_confirm(bufs[i++], sizeof b, kMagic, kSession, 1, 3, 10, 0xABCD),
        QNET_MSG_INPUT_CONFIRM, 26);
    // Nine bytes longer than the plain confirm: a kind byte and two 32-bit values, placed before
    // the trailer.
    add("input_confirm_pace",
        qnet_proto_encode_input_confirm_pace(bufs[i++], sizeof b, kMagic, kSession, 1, 3, 10, 0xABCD, 5000, 40),
        QNET_MSG_INPUT_CONFIRM, 35);
    add("bye", qnet_proto_encode_bye(bufs[i++], sizeof b, kMagic, kSession, 1), QNET_MSG_BYE, 18);
    add("state_begin", qnet_proto_encode_state_begin(bufs[i++], sizeof b, kMagic, kSession, 1, 2, 3, 9, 5000, 77),
        QNET_MSG_STATE_BEGIN, 30);
    add("state_chunk", qnet_proto_encode_state_chunk(bufs[i++], sizeof b, kMagic, kSession, 1, 9, 0, chunk, 5),
        QNET_MSG_STATE_CHUNK, 35);
    add("state_ack", qnet_proto_encode_state_ack(bufs[i++], sizeof b, kMagic, kSession, 1, 9, 5),
        QNET_MSG_STATE_ACK, 26);
    add("state_probe", qnet_proto_encode_state_probe(bufs[i++], sizeof b, kMagic, kSession, 1, 1, 2, 100, 50),
        QNET_MSG_STATE_PROBE, 26);
    add("state_probe_reply",
        qnet_proto_encode_state_probe_reply(bufs[i++], sizeof b, kMagic, kSession, 1, 1, 2, 1, 100, 50),
        QNET_MSG_STATE_PROBE_REPLY, 26);
    add("sio_multi_xfer", qnet_proto_encode_sio_multi_xfer(bufs[i++], sizeof b, kMagic, kSession, 1, 4, 99, 1, 2),
        QNET_MSG_SIO_MULTI_XFER, 24);
    add("state_probe_done",
        qnet_proto_encode_state_probe_done(bufs[i++], sizeof b, kMagic, kSession, 1, 1, 2, 100, 50),
        QNET_MSG_STATE_PROBE_DONE, 26);
    add("rb_sync", qnet_proto_encode_rb_sync(bufs[i++], sizeof b, kMagic, kSession, 1, 0, 4, 0, 1, 2, 3, 4),
        QNET_MSG_RB_SYNC, 34);
    add("rb_seal_rows",
        qnet_proto_encode_rb_seal_rows(bufs[i++], sizeof b, kMagic, kSession, 1, 0, 1, 2, 3, 4, rows, 2),
        QNET_MSG_RB_SEAL_ROWS, 34 + 18);
    add("rb_baseline", qnet_proto_encode_rb_baseline(bufs[i++], sizeof b, kMagic, kSession, 1, 1, 2, 3, 4, 5, 6),
        QNET_MSG_RB_BASELINE, 40);
    add("rb_post", qnet_proto_encode_rb_post(bufs[i++], sizeof b, kMagic, kSession, 1, 1, 2, 3, 4, 5),
        QNET_MSG_RB_POST, 32);
    add("rb_frame_commit", qnet_proto_encode_rb_frame_commit(bufs[i++], sizeof b, kMagic, kSession, 1, 10, 0xD1, 1),
        QNET_MSG_RB_FRAME_COMMIT, 24);
    add("rb_resolved", qnet_proto_encode_rb_resolved(bufs[i++], sizeof b, kMagic, kSession, 1, 10),
        QNET_MSG_RB_RESOLVED, 20);
    // Three characters on top of 18 bytes: the text travels without its terminating zero.
    add("modset", qnet_proto_encode_modset(bufs[i++], sizeof b, kMagic, kSession, 1, "abc"), QNET_MSG_MODSET, 21);
    ASSERT_EQ(cases.size(), 23u);
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c].name);
        EXPECT_EQ(cases[c].length, cases[c].expected);
        auto* d = new QNetDecoded;
        ASSERT_EQ(qnet_proto_decode(bufs[c], size_t(cases[c].length), kMagic, d), 0);
        EXPECT_EQ(d->type, cases[c].type);
        EXPECT_EQ(d->session_id, kSession);
        delete d;
    }
    uint8_t ack[kQNetMaxDatagram];
    // Only the length is checked for this one: 18 bytes and the two characters of the text.
    const int n = qnet_proto_encode_modset_ack(ack, sizeof ack, kMagic, kSession, 1, 2, "ok");
    EXPECT_EQ(n, 20);
}

TEST(QNetProto, FieldsSurviveTheRoundTrip) {
    uint8_t b[kQNetMaxDatagram];
    const auto in = frames(3, 8);
    // An entry with all bits set sits in the middle, to show that it comes back as it went in and
    // does not end the list.
    const uint32_t acks[4] = {9, 0xFFFFFFFFu, 11, 12};
    const int n = qnet_proto_encode_input_acks(b, sizeof b, kMagic, kSession, 2, 5, 77, in.data(), 3, acks, 4);
    auto* d = new QNetDecoded;
    ASSERT_EQ(qnet_proto_decode(b, size_t(n), kMagic, d), 0);
    EXPECT_EQ(d->sender, 2);
    EXPECT_EQ(d->epoch, 5);
    EXPECT_EQ(d->ack_tick, 77u);
    ASSERT_EQ(d->frame_count, 3);
    EXPECT_EQ(d->frames[2].tick, 102u);
    EXPECT_EQ(std::memcmp(d->frames[2].payload, in[2].payload, 8), 0);
    ASSERT_EQ(d->ack_count, 4);
    EXPECT_EQ(d->acks[1], 0xFFFFFFFFu);
    // The same decoded object is used again, so the values below have to replace those of the
    // input datagram.
    const int m = qnet_proto_encode_delay_sync(b, sizeof b, kMagic, kSession, 6, 114);
    ASSERT_EQ(qnet_proto_decode(b, size_t(m), kMagic, d), 0);
    EXPECT_EQ(d->delay, 6);
    EXPECT_EQ(d->tick, 114u);
    delete d;
}

// A confirm's pace block is read when it is there; any other tail between the checksum and the
// trailer (a block of a later build, a cut one) is ignored, as an older build ignores this block.
TEST(QNetProto, AConfirmCarriesItsSendersPaceAndIgnoresAnyOtherTail) {
    // In the paced form the block starts at byte 22 with its kind, the clock follows at 23, the
    // waited time at 27 and the trailer at 31. Keeping 27 bytes therefore leaves the kind and the
    // clock but cuts off the waited time, and the whole block is ignored.
    struct Case {
        const char* name;
        bool paced;
        int kind;     // byte 22 rewritten, -1 as encoded
        size_t keep;  // bytes before the trailer, 0 all
        bool pace_known;
    };
    const Case cases[] = {
        {"plain", false, -1, 0, false},
        {"paced", true, -1, 0, true},
        {"a later block", true, 2, 0, false},
        {"a cut block", true, -1, 27, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b(kQNetMaxDatagram);
        // A clock near the top of 32 bits shows that the full width is carried without a sign or a
        // cut.
        const int n = c.paced ? qnet_proto_encode_input_confirm_pace(b.data(), b.size(), kMagic, kSession, 1, 3, 10,
                                                                     0xABCD, 0xFFFFFFF0u, 40)
                              : qnet_proto_encode_input_confirm(b.data(), b.size(), kMagic, kSession, 1, 3, 10, 0xABCD);
        ASSERT_GT(n, 0);
        b.resize(size_t(n));
        if (c.kind >= 0) b[22] = uint8_t(c.kind);
        // Removes the bytes from keep up to the trailer, which stays at the end and is recomputed
        // by reseal. Without that the checksum would refuse the datagram and the tail would never
        // be looked at.
        if (c.keep) b.erase(b.begin() + std::ptrdiff_t(c.keep), b.end() - 4);
        reseal(b);
        auto d = std::make_unique<QNetDecoded>();
        ASSERT_EQ(qnet_proto_decode(b.data(), b.size(), kMagic, d.get()), 0);
        EXPECT_EQ(d->sender, 1);
        EXPECT_EQ(d->epoch, 3);
        EXPECT_EQ(d->tick, 10u);
        EXPECT_EQ(d->checksum, 0xABCDu);
        // An ignored tail must not leave half-read values behind: both pace fields are 0 unless
        // the block was accepted.
        EXPECT_EQ(d->pace_known != 0, c.pace_known);
        EXPECT_EQ(d->pace_clock_ms, c.pace_known ? 0xFFFFFFF0u : 0u);
        EXPECT_EQ(d->pace_waited_ms, c.pace_known ? 40u : 0u);
    }
}

TEST(QNetProto, RejectsMalformedDatagrams) {
    uint8_t b[kQNetMaxDatagram];
    auto* d = new QNetDecoded;
    // 10 to 13 bytes, each with a correct trailer.
    for (size_t len = 10; len <= 13; ++len) {
        // Zeros after a correct magic, so the short length is what has to be refused.
        std::vector<uint8_t> v(len, 0);
        std::memcpy(v.data(), &kMagic, 4);
        reseal(v);
        EXPECT_EQ(qnet_proto_decode(v.data(), v.size(), kMagic, d), -1) << len;
    }
    // Another magic with its own correct trailer fails on the magic before the checksum.
    const int hello = qnet_proto_encode_hello(b, sizeof b, 0x11223344u, kSession, 0, 2, 2, 2);
    EXPECT_EQ(qnet_proto_decode(b, size_t(hello), kMagic, d), -1);
    // The same bytes pass once the caller expects their magic, so the refusal above came from the
    // magic and nothing else.
    EXPECT_EQ(qnet_proto_decode(b, size_t(hello), 0x11223344u, d), 0);
    // RB_POST: 33 bytes refused, 32 untagged, 34 tagged.
    const int post = qnet_proto_encode_rb_post(b, sizeof b, kMagic, kSession, 1, 1, 2, 3, 4, 5);
    std::vector<uint8_t> stray(b, b + post);
    // Inserted in front of the trailer, which makes 33 bytes. The reseal leaves the length as the
    // only fault.
    stray.insert(stray.end() - 4, 0xEE);
    reseal(stray);
    EXPECT_EQ(qnet_proto_decode(stray.data(), stray.size(), kMagic, d), -1);
    ASSERT_EQ(qnet_proto_decode(b, size_t(post), kMagic, d), 0);
    // An untagged datagram decodes with epoch 0.
    EXPECT_EQ(d->epoch, 0);
    // Tagging works on the encoded bytes: the epoch goes in at byte 28, where the trailer was, low
    // byte first, and a new trailer over the first 30 bytes follows. The buffer's capacity is
    // passed because the datagram grows by two.
    const int tagged = qnet_proto_tag_rb_epoch(b, size_t(post), sizeof b, 5);
    ASSERT_EQ(tagged, 34);
    EXPECT_EQ(b[28], 0x05);
    EXPECT_EQ(b[29], 0x00);
    EXPECT_EQ(read32(b + 30), qnet_proto_checksum(b, 30));
    ASSERT_EQ(qnet_proto_decode(b, 34, kMagic, d), 0);
    EXPECT_EQ(d->epoch, 5);
    // An acknowledgement block announcing K = 4 but carrying 12 bytes.
    const auto in = frames(1, 8);
    const uint32_t acks[3] = {1, 2, 3};
    const int three = qnet_proto_encode_input_acks(b, sizeof b, kMagic, kSession, 1, 0, 0, in.data(), 1, acks, 3);
    std::vector<uint8_t> lie(b, b + three);
    // The datagram is 22 + 14 + 13 = 49 bytes long, so the count byte is at 49 - 4 - 13 = 32. Four
    // entries would need 16 bytes where 12 follow.
    lie[size_t(three) - 4 - 13] = 4;
    reseal(lie);
    EXPECT_EQ(qnet_proto_decode(lie.data(), lie.size(), kMagic, d), -1);
    // A bad checksum and an unknown type.
    std::vector<uint8_t> flipped(b, b + three);
    // One flipped bit and no reseal, so the stored checksum no longer fits the bytes.
    flipped[20] ^= 1;
    EXPECT_EQ(qnet_proto_decode(flipped.data(), flipped.size(), kMagic, d), -1);
    std::vector<uint8_t> unknown(b, b + hello);
    unknown[4] = 15;
    reseal(unknown);
    EXPECT_EQ(qnet_proto_decode(unknown.data(), unknown.size(), 0x11223344u, d), -1);
    delete d;
}

TEST(QNetProto, InputFrameLimits) {
    uint8_t b[kQNetMaxDatagram];
    // Frames of 32 bytes take 38 on the wire, so 21 of them make 22 + 21 * 38 = 820. One frame
    // more is refused as a whole rather than cut to 21.
    const auto full = frames(22, 32);
    EXPECT_EQ(qnet_proto_encode_input(b, sizeof b, kMagic, kSession, 1, 0, 0, full.data(), 21), 820);
    const uint32_t acks[8] = {};
    EXPECT_EQ(qnet_proto_encode_input_acks(b, sizeof b, kMagic, kSession, 1, 0, 0, full.data(), 21, acks, 8),
              820 + 1 + 32);
    EXPECT_EQ(qnet_proto_encode_input(b, sizeof b, kMagic, kSession, 1, 0, 0, full.data(), 22), -1);
    auto longer = frames(1, 8);
    // The payload limit is 32 bytes, and 33 has to be refused before it is copied.
    longer[0].length = 33;
    EXPECT_EQ(qnet_proto_encode_input(b, sizeof b, kMagic, kSession, 1, 0, 0, longer.data(), 1), -1);
    // Two frames need 22 + 2 * 38 = 98 bytes, more than the 40 offered, so the encoder returns -1.
    EXPECT_EQ(qnet_proto_encode_input(b, 40, kMagic, kSession, 1, 0, 0, full.data(), 2), -1);
    // A MODSET text of 1024 bytes goes out as its first 1023.
    std::string text(1100, 'm');
    const int n = qnet_proto_encode_modset(b, sizeof b, kMagic, kSession, 1, text.c_str());
    EXPECT_EQ(n, 18 + 1023);
    auto* d = new QNetDecoded;
    ASSERT_EQ(qnet_proto_decode(b, size_t(n), kMagic, d), 0);
    EXPECT_EQ(std::strlen(d->text), 1023u);
    delete d;
    EXPECT_STREQ(qnet_version_string(), "0.1.0");
    // The published FNV-1a value for the single letter a, which ties the checksum to that
    // algorithm in 32 bits.
    EXPECT_EQ(qnet_checksum("a", 1), 0xE40C292Cu);
}

TEST(QNetRing, AnswersOnlyForTheStoredTick) {
    QNetInputRing ring;
    qnet_ring_clear(&ring);
    // An empty ring answers 0, so the result alone does not tell an empty ring from one whose
    // highest tick is 0.
    EXPECT_EQ(qnet_ring_highest_valid(&ring), 0u);
    QNetInputFrame f{};
    f.tick = 172;
    f.valid = 1;
    qnet_ring_store(&ring, &f);
    // 300 is 172 + 128. In a ring with a power of two of slots, up to 128, both ticks share a slot
    // and only the stored tick tells them apart.
    EXPECT_EQ(qnet_ring_get(&ring, 300, nullptr), 0);
    EXPECT_EQ(qnet_ring_get(&ring, 172, nullptr), 1);
    EXPECT_EQ(qnet_ring_highest_valid(&ring), 172u);
    f.tick = 5;
    f.valid = 0;
    // Storing a frame that is not valid does not make its tick available, though the tick itself
    // matches.
    qnet_ring_store(&ring, &f);
    EXPECT_EQ(qnet_ring_get(&ring, 5, nullptr), 0);
}

TEST(QNetOs, HostPortTexts) {
    struct Case {
        const char* text;
        int rc;
        const char* host;
        uint16_t port;
    } cases[] = {
        {":7777", 0, "0.0.0.0", 7777}, {"10.1.2.3:0", 0, "10.1.2.3", 0}, {"a:", -1, "", 0},
        {"a:7x", -1, "", 0},           {"a:65536", -1, "", 0},         {"nocolon", -1, "", 0},
    };
    // Host and port are compared only for accepted texts. Port 0 is accepted, while 65536 does not
    // fit in 16 bits and a digit followed by a letter is refused rather than read as 7.
    for (const Case& c : cases) {
        char host[64] = {};
        uint16_t port = 0;
        EXPECT_EQ(qnet_os_parse_hostport(c.text, host, sizeof host, &port), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_STREQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    sockaddr_in a{};
    ASSERT_EQ(qnet_os_resolve_sockaddr("", 9000, &a), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(ntohs(a.sin_port), 9000);
    ASSERT_EQ(qnet_os_resolve_sockaddr("10.1.2.3", 1, &a), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(0x0A010203u));

    // size is the capacity the function is told, not the real size of the buffer: 3 is too small
    // for the rewritten text. Port 0 is refused here, unlike in the parser above.
    struct Rewrite {
        const char* text;
        int port;
        size_t size;
        int rc;
        const char* out;
    } rewrites[] = {
        {"192.168.1.5:7777", 7778, 64, 0, "192.168.1.5:7778"},
        {"hostname", 9, 64, 0, "hostname:9"},
        {"", 7778, 64, 0, "0.0.0.0:7778"},
        {"1.2.3.4:5", 0, 64, -1, nullptr},
        {"1.2.3.4:5", 6, 3, -1, nullptr},
    };
    for (const Rewrite& r : rewrites) {
        // The endpoint is rewritten in place, so each row works on its own copy.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", r.text);
        EXPECT_EQ(qnet_endpoint_set_port(buf, r.size, r.port), r.rc) << r.text;
        if (r.out) {
            EXPECT_STREQ(buf, r.out);
        }
    }
    // Ten tries from 65534 run past the last port. The search has to stop at 65535 instead of
    // wrapping round to low numbers, and -1 covers both ports being taken.
    const int found = qnet_udp_find_free_port(65534, 10);
    EXPECT_TRUE(found == -1 || found == 65534 || found == 65535);
    EXPECT_EQ(qnet_udp_port_available(0), 0);

    QNetSocket s = qnet_os_socket_create_dgram();
    ASSERT_TRUE(qnet_os_socket_valid(s));
    sockaddr_in lo{};
    qnet_os_resolve_sockaddr("127.0.0.1", 0, &lo);
    ASSERT_EQ(qnet_os_bind(s, &lo), 0);
    // Without this the receive below would block for ever on an empty socket. With it an empty
    // socket gives -1 and sets would_block, which separates it from a real error.
    ASSERT_EQ(qnet_os_set_nonblocking(s), 0);
    uint8_t buf[16];
    int would_block = 0;
    EXPECT_EQ(qnet_os_recvfrom(s, buf, sizeof buf, nullptr, &would_block), -1);
    EXPECT_EQ(would_block, 1);
    EXPECT_EQ(qnet_os_poll_recv(s, 0), 0);
    // Takes the address of the handle so that it can mark it invalid. A poll on that handle then
    // reports -1, not the 0 of a quiet socket.
    qnet_os_socket_destroy(&s);
    EXPECT_FALSE(qnet_os_socket_valid(s));
    EXPECT_EQ(qnet_os_poll_recv(s, 0), -1);
    uint8_t r[8] = {};
    EXPECT_EQ(qnet_os_random_bytes(r, sizeof r), 0);
    EXPECT_EQ(qnet_os_random_bytes(nullptr, 4), -1);
}

TEST(QNetOs, InterfaceRanking) {
    // The raw list holds addresses in host byte order, while inet_pton gives network order, hence
    // ntohl.
    auto raw = [](const char* a, const char* name) {
        QNetIpv4Raw r{};
        in_addr in{};
        inet_pton(AF_INET, a, &in);
        r.address = ntohl(in.s_addr);
        std::snprintf(r.interface_name, sizeof r.interface_name, "%s", name);
        return r;
    };
    const QNetIpv4Raw list[] = {raw("127.0.0.1", "lo"),     raw("169.254.3.4", "ll"), raw("172.17.0.1", "docker0"),
                                raw("192.168.1.20", "wlan"), raw("8.8.4.4", "wan"),    raw("172.17.0.1", "br0"),
                                raw("0.1.2.3", "zero"),      raw("224.0.0.1", "mc")};
    QNetIpv4Candidate out[8];
    const int n = qnet_ipv4_normalize_candidates(list, 8, list[3].address, out, 8);
    ASSERT_EQ(n, 5);
    const char* expected[] = {"192.168.1.20", "172.17.0.1", "8.8.4.4", "169.254.3.4", "127.0.0.1"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(out[i].address, expected[i]) << i;
    // Of the two interfaces with the same address, the name kept is br0, though docker0 comes
    // first in the list.
    EXPECT_STREQ(out[1].interface_name, "br0");
    // The public address first when it is the outbound one; a small capacity still counts everything.
    EXPECT_EQ(qnet_ipv4_normalize_candidates(list, 8, list[4].address, out, 1), 5);
    EXPECT_STREQ(out[0].address, "8.8.4.4");
    EXPECT_EQ(qnet_ipv4_normalize_candidates(nullptr, 2, 0, out, 1), -1);
    EXPECT_GE(qnet_ipv4_enumerate(out, 8), 1);  // loopback at least
}

// Sets the simulator's variables for one scope. Null removes a variable, so a value from the
// surrounding shell cannot leak in, and the seed is always cleared. The object has to exist before
// the simulator is created, and its destructor removes the variables instead of restoring earlier
// values.
struct SimEnv {
    SimEnv(const char* latency, const char* jitter, const char* loss) {
        set("QNET_SIM_LATENCY_MS", latency);
        set("QNET_SIM_JITTER_MS", jitter);
        set("QNET_SIM_LOSS_PCT", loss);
        unsetenv("QNET_SIM_SEED");
    }
    ~SimEnv() {
        unsetenv("QNET_SIM_LATENCY_MS");
        unsetenv("QNET_SIM_JITTER_MS");
        unsetenv("QNET_SIM_LOSS_PCT");
    }
    static void set(const char* name, const char* v) {
        if (v)
            setenv(name, v, 1);
        else
            unsetenv(name);
    }
};

TEST(QNetLinkSim, SettingsFromTheEnvironment) {
    {
        SimEnv env(nullptr, nullptr, nullptr);
        // With nothing set there is no simulator at all, so callers have to cope with null.
        EXPECT_EQ(qnet_netsim_create(), nullptr);
    }
    {
        SimEnv env(nullptr, nullptr, "95");
        testing::internal::CaptureStderr();
        QNetLinkSim* sim = qnet_netsim_create();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(sim, nullptr);
        EXPECT_EQ(sim->loss_pct, 90u);
        // find gives npos, the largest value, for a missing text. The comparison therefore fails
        // when the clamp message is absent as well as when it comes after the banner.
        EXPECT_LT(err.find("QNET_SIM_LOSS_PCT=95 clamped to 90"), err.find("LINK SIMULATOR ENGAGED"));
        testing::internal::CaptureStderr();
        qnet_netsim_destroy(sim);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("qnet: link simulator released"), std::string::npos);
    }
    {
        SimEnv env("2500", nullptr, nullptr);
        testing::internal::CaptureStderr();
        // Too high a latency is refused outright and yields no simulator, where too high a loss is
        // lowered to 90.
        EXPECT_EQ(qnet_netsim_create(), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(
                      "qnet: QNET_SIM_LATENCY_MS=2500 exceeds the 2000 ms ceiling"),
                  std::string::npos);
    }
    {
        SimEnv env("40", "10", "5");
        testing::internal::CaptureStderr();
        QNetLinkSim* sim = qnet_netsim_create();
        EXPECT_NE(testing::internal::GetCapturedStderr().find(
                      "qnet: *** LINK SIMULATOR ENGAGED *** +40ms recv delay, +/-10ms jitter, 5% loss (this side "
                      "only; peer adds its own). held=0 dropped=0 overflow=0 queue=0/4096"),
                  std::string::npos);
        // Destroying the simulator prints too, so that text is captured and thrown away.
        testing::internal::CaptureStderr();
        qnet_netsim_destroy(sim);
        testing::internal::GetCapturedStderr();
    }
}

TEST(QNetLinkSim, JitterSpreadAndOverflow) {
    // The jitter may not exceed the latency, so 50 becomes 20 and a delay lies between 20 - 20 = 0
    // and 20 + 20 = 40 ms. No datagram can fall due before it was held.
    SimEnv env("20", "50", nullptr);
    testing::internal::CaptureStderr();
    QNetLinkSim* sim = qnet_netsim_create();
    ASSERT_NE(sim, nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("qnet: QNET_SIM_JITTER_MS=50 clamped to the 20 ms latency"),
              std::string::npos);
    EXPECT_EQ(sim->jitter_ms, 20u);
    const uint8_t byte[4] = {1, 2, 3, 4};
    // The two times enclose all the holds. A due time is at least before and at most after + 40,
    // which the checks below rely on.
    const uint64_t before = qnet_os_monotonic_ms();
    for (int i = 0; i < kQNetSimSlots; ++i) ASSERT_EQ(qnet_netsim_hold(sim, byte, 4, nullptr), 1);
    const uint64_t after = qnet_os_monotonic_ms();
    uint64_t low = UINT64_MAX, high = 0;
    for (const QNetLinkSimSlot& s : sim->slots) {
        low = std::min(low, s.due_ms - before);
        high = std::max(high, s.due_ms - before);
        EXPECT_LE(s.due_ms, after + 40);
    }
    EXPECT_LE(high, 40u + (after - before));
    // With 4096 draws over 0 to 40 ms, some must land below 10 and some above 30. This shows that
    // jitter works in both directions and is not added to the latency only.
    EXPECT_LT(low, 10u);
    EXPECT_GT(high, 30u);
    testing::internal::CaptureStderr();
    // A full queue returns 0: the datagram was not taken and stays with the caller, to be
    // delivered without delay.
    EXPECT_EQ(qnet_netsim_hold(sim, byte, 4, nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "qnet: LINK SIMULATOR OVERFLOW \xE2\x80\x94 hold queue full at 4096, delivering undelayed (total 1)"),
              std::string::npos);
    EXPECT_EQ(qnet_netsim_hold(sim, byte, 0, nullptr), 0);
    // Nothing is due before its time; everything is after it.
    uint8_t out[8];
    while (qnet_os_monotonic_ms() < after + 45) qnet_os_sleep_micros(1000);
    // The wait above ends 5 ms after the latest possible due time, so the queue must give up every
    // slot without another pause.
    int delivered = 0;
    while (qnet_netsim_due(sim, out, sizeof out, nullptr) == 4) ++delivered;
    EXPECT_EQ(delivered, kQNetSimSlots);
    testing::internal::CaptureStderr();
    qnet_netsim_destroy(sim);
    testing::internal::GetCapturedStderr();
}

// The transports are bound to port 0, so the real port has to be read back from the socket.
int bound_port(const QNetTransport& t) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(int(t.socket), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Two loopback transports, tx aimed at rx; rx's first receive engages its simulator.
void start_loopback_pair(QNetTransport& rx, QNetTransport& tx, const char* what) {
    qnet_transport_init(&rx);
    qnet_transport_init(&tx);
    // The receiver starts first because the sender needs its port. The function returns void since
    // ASSERT leaves it with a plain return, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // as well.
    ASSERT_EQ(qnet_transport_start_lan(&rx, "127.0.0.1:0", ""), 0) << what;
    const std::string peer = "127.0.0.1:" + std::to_string(bound_port(rx));
    ASSERT_EQ(qnet_transport_start_lan(&tx, "127.0.0.1:0", peer.c_str()), 0) << what;
    uint8_t buf[kQNetMaxDatagram];
    // Returns 0 for nothing to read. The environment must already be set when this runs, or the
    // simulator would miss its settings.
    EXPECT_EQ(qnet_transport_recv(&rx, buf, sizeof buf), 0) << what;
}

// A wait on the link wakes when a datagram can be read: one on the socket, or one the simulator
// holds falling due, though the socket stays empty; with neither it ends at its deadline.
TEST(QNetTransport, AWaitEndsWhenADatagramCanBeReadOrAtItsDeadline) {
    struct Case {
        const char* what;
        const char* latency;
        bool send;
    };
    const Case cases[] = {
        {"plain socket, a datagram sent", nullptr, true},
        {"plain socket, nothing sent", nullptr, false},
        {"simulated latency, the datagram held", "30", true},
        {"simulated latency, nothing held", "30", false},
    };
    for (const Case& c : cases) {
        SimEnv env(c.latency, "0", "0");
        testing::internal::CaptureStderr();
        QNetTransport rx, tx;
        ASSERT_NO_FATAL_FAILURE(start_loopback_pair(rx, tx, c.what));
        uint8_t buf[kQNetMaxDatagram];
        const uint8_t bytes[4] = {9, 8, 7, 6};
        if (c.send) {
            ASSERT_EQ(qnet_transport_send(&tx, bytes, sizeof bytes), int(sizeof bytes)) << c.what;
            if (c.latency) {
                // The datagram reaches the socket and is taken into the hold: the socket is empty again.
                const uint64_t until = platform::mono_ns() + 2000000000u;
                // Reads until the simulator has taken the datagram. A read returns 0 while it is
                // held, as its 30 ms are not over, and the loop gives up after two seconds.
                while (rx.simulator && rx.simulator->queue == 0 && platform::mono_ns() < until)
                    EXPECT_EQ(qnet_transport_recv(&rx, buf, sizeof buf), 0) << c.what;
                ASSERT_EQ(rx.simulator->queue, 1u) << c.what;
            }
        }
        const uint64_t start = platform::mono_ns();
        // Five seconds when something can be read, so that waking for it is clearly different from
        // running out of time. With nothing to read, 20 ms keep the test short.
        const uint64_t deadline = start + (c.send ? 5000000000u : 20000000u);
        const int woke = qnet_transport_wait_until(&rx, deadline);
        const uint64_t end = platform::mono_ns();
        EXPECT_EQ(woke, c.send ? 1 : 0) << c.what;
        if (c.send) {
            EXPECT_LT(end, deadline) << c.what;
            // After a wake the datagram must be readable at once, also when it comes out of the
            // hold and not from the socket.
            EXPECT_EQ(qnet_transport_recv(&rx, buf, sizeof buf), int(sizeof bytes)) << c.what;
            EXPECT_EQ(std::memcmp(buf, bytes, sizeof bytes), 0) << c.what;
        } else {
            // With nothing to read, a wait that returned early would turn a caller's loop into a
            // spin.
            EXPECT_GE(end, deadline) << c.what;
        }
        qnet_transport_shutdown(&tx);
        qnet_transport_shutdown(&rx);
        // The transports are shut down before the capture ends, so the simulator's release message
        // is swallowed too.
        testing::internal::GetCapturedStderr();
    }
}

// A held datagram that fell due and was left unread (a wait woke for it, or the reader looked and
// took another) wakes no further wait: a loop of waits sleeps to its deadline instead of spinning,
// and the datagram is still there to read.
TEST(QNetTransport, AHeldDatagramLeftUnreadWakesNoFurtherWait) {
    // sent is how many datagrams are put into the hold and read_before how many are taken once all
    // are due. In both rows exactly one is left: 1 - 0 and 2 - 1.
    struct Case {
        const char* what;
        int sent, read_before;
    };
    const Case cases[] = {
        {"a wait woke for it", 1, 0},
        {"the reader took the other one due", 2, 1},
    };
    for (const Case& c : cases) {
        SimEnv env("5", "0", "0");
        testing::internal::CaptureStderr();
        QNetTransport rx, tx;
        ASSERT_NO_FATAL_FAILURE(start_loopback_pair(rx, tx, c.what));
        uint8_t buf[kQNetMaxDatagram];
        const uint8_t bytes[4] = {9, 8, 7, 6};
        for (int i = 0; i < c.sent; ++i)
            ASSERT_EQ(qnet_transport_send(&tx, bytes, sizeof bytes), int(sizeof bytes)) << c.what;
        const uint64_t until = platform::mono_ns() + 2000000000u;
        while (rx.simulator && rx.simulator->queue < uint32_t(c.sent) && platform::mono_ns() < until) {
            EXPECT_EQ(qnet_transport_recv(&rx, buf, sizeof buf), 0) << c.what;
        }
        ASSERT_EQ(rx.simulator->queue, uint32_t(c.sent)) << c.what;
        // All of them due, then the reader takes what the case says and leaves the rest held.
        uint64_t due_ms = 0;
        // Jitter is 0, but the datagrams can arrive in different milliseconds, so the latest due
        // time is the one to sleep to.
        for (int i = 0; i < kQNetSimSlots; ++i)
            if (rx.simulator->slots[i].in_use) due_ms = std::max(due_ms, rx.simulator->slots[i].due_ms);
        platform::sleep_until_ns(due_ms * 1000000u);
        if (c.read_before == 0) {
            // The first wait does wake for the datagram. That uses up its one wake, though nothing
            // reads it here.
            EXPECT_EQ(qnet_transport_wait_until(&rx, until), 1) << c.what;
        }
        for (int i = 0; i < c.read_before; ++i) {
            EXPECT_EQ(qnet_transport_recv(&rx, buf, sizeof buf), int(sizeof bytes)) << c.what;
        }
        const uint64_t end = platform::mono_ns() + 20000000u;
        int passes = 0, woke = 0;
        // A wait that slept to the deadline needs one pass, or two if it returned slightly early.
        // A wait that kept waking for the old datagram would run up to the limit of 100.
        for (; platform::mono_ns() < end && passes < 100; ++passes) woke += qnet_transport_wait_until(&rx, end);
        EXPECT_LE(passes, 2) << c.what;
        EXPECT_EQ(woke, 0) << c.what;
        // It no longer wakes a wait, but it has not been dropped or changed.
        EXPECT_EQ(qnet_transport_recv(&rx, buf, sizeof buf), int(sizeof bytes)) << c.what;
        EXPECT_EQ(std::memcmp(buf, bytes, sizeof bytes), 0) << c.what;
        qnet_transport_shutdown(&tx);
        qnet_transport_shutdown(&rx);
        testing::internal::GetCapturedStderr();
    }
}

// The simulated trip runs from the datagram's arrival on the socket, not from the read that takes it
// into the hold: a program that reads once a frame would otherwise add the time it left the datagram
// waiting to every trip.
TEST(QNetTransport, TheSimulatedTripCountsFromTheArrivalNotTheRead) {
    const struct {
        const char* what;
        uint32_t read_after_ms;
    } cases[] = {{"read at once", 0}, {"read 25 ms after it arrived", 25}};
    for (const auto& c : cases) {
        SimEnv env("30", "0", "0");
        testing::internal::CaptureStderr();
        QNetTransport rx, tx;
        ASSERT_NO_FATAL_FAILURE(start_loopback_pair(rx, tx, c.what));
        // The kernel turns its receive stamps on in deferred work once a socket asks for them: a
        // datagram arriving before then carries none and counts from its read.
        platform::sleep_until_ns((qnet_os_monotonic_ms() + 50) * 1000000u);
        uint8_t buf[kQNetMaxDatagram];
        const uint8_t bytes[4] = {9, 8, 7, 6};
        const uint64_t sent_ms = qnet_os_monotonic_ms();
        ASSERT_EQ(qnet_transport_send(&tx, bytes, sizeof bytes), int(sizeof bytes)) << c.what;
        // Polls the socket directly: a receive through the transport would take the datagram into
        // the hold and so decide the moment of the read.
        ASSERT_EQ(qnet_os_poll_recv(rx.socket, 2000), 1) << c.what;
        // A loaded machine may hold the send or this wake-up back: the datagram is here by now.
        const uint64_t arrived_by = qnet_os_monotonic_ms();
        platform::sleep_until_ns((arrived_by + c.read_after_ms) * 1000000u);
        // Even the late read comes about 5 ms before the end of the 30 ms trip, so the datagram is
        // held and not delivered.
        EXPECT_EQ(qnet_transport_recv(&rx, buf, sizeof buf), 0) << c.what;
        ASSERT_EQ(rx.simulator->queue, 1u) << c.what;
        uint64_t due_ms = 0;
        for (const QNetLinkSimSlot& slot : rx.simulator->slots)
            if (slot.in_use) due_ms = slot.due_ms;
        // The kernel's stamp is read to the millisecond on two clocks: a little either way.
        EXPECT_GE(due_ms + 2, sent_ms + 30) << c.what;
        // Counted from the read, the second case would be due near arrived_by + 55, well beyond
        // this bound of 32.
        EXPECT_LE(due_ms, arrived_by + 30 + 2) << c.what;
        qnet_transport_shutdown(&tx);
        qnet_transport_shutdown(&rx);
        testing::internal::GetCapturedStderr();
    }
    // An arrival still to come, or none, counts from the hold.
    SimEnv env("30", "0", "0");
    testing::internal::CaptureStderr();
    QNetLinkSim* sim = qnet_netsim_create();
    ASSERT_NE(sim, nullptr);
    const uint8_t byte[4] = {1, 2, 3, 4};
    const uint64_t now = qnet_os_monotonic_ms();
    // An arrival 500 ms ahead is not believed, or the datagram would be due at now + 530. An
    // arrival 20 ms ago leaves 30 - 20 = 10 ms of the trip.
    ASSERT_EQ(qnet_netsim_hold(sim, byte, 4, nullptr, now + 500), 1);
    ASSERT_EQ(qnet_netsim_hold(sim, byte, 4, nullptr, now - 20), 1);
    EXPECT_GE(sim->slots[0].due_ms, now + 30);
    // The hold happened somewhere between now and this moment, so the due time is checked against
    // both ends. The second slot counts from a given arrival and can be compared exactly.
    EXPECT_LE(sim->slots[0].due_ms, qnet_os_monotonic_ms() + 30);
    EXPECT_EQ(sim->slots[1].due_ms, now + 10);
    qnet_netsim_destroy(sim);
    testing::internal::GetCapturedStderr();
}

}  // namespace
