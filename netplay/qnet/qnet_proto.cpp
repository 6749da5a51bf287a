/*
 * Builds and reads the binary messages of a session, keeping no state between calls. Each has the
 * magic at 0, the type at 4, the session id at 6, a body from 10 and a checksum in the last four
 * bytes, all little-endian. Encoders go from begin, which checks the room and zeroes the buffer,
 * through their own fields to finish, and return the length or -1. The decoder checks magic,
 * checksum and least length before it reads the body by type. Offsets are written out by hand on
 * both sides, so an encoder, fixed_size and qnet_proto_decode must change together.
 */
#include "netplay/qnet/qnet_proto.h"

#include <cstring>

namespace {

// Written byte by byte, so neither the CPU's byte order nor the alignment of the offset matters.
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would not fit
// when shifted by 24.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Header and zeroed body of a fixed-size message; false when the buffer is too small.
bool begin(uint8_t* out, size_t cap, size_t total, uint32_t magic, uint16_t type, uint32_t session) {
    // Nothing is written when this fails. The zeroing below matters too: bytes an encoder leaves
    // unset go out as 0 instead of old buffer contents.
    if (!out || cap < total) return false;
    std::memset(out, 0, total);
    put32(out, magic);
    put16(out + 4, type);
    put32(out + 6, session);
    return true;
}

// Must come last, since the checksum covers everything before it and any later write makes the
// decoder refuse the message.
int finish(uint8_t* out, size_t total) {
    put32(out + total - 4, qnet_proto_checksum(out, total - 4));
    return int(total);
}

// Fixed body length (header included, trailer included) of each valid type; 0 for invalid types.
size_t fixed_size(uint16_t type) {
    // The decoder uses these as least lengths; variable messages count as having no entries. The
    // smallest, 18, lets it read bytes 10 to 13 without another check.
    switch (type) {
    case QNET_MSG_HELLO:
    case QNET_MSG_READY:
    case QNET_MSG_START:
    case QNET_MSG_BYE:
    case QNET_MSG_MODSET:
    case QNET_MSG_MODSET_ACK: return 18;
    case QNET_MSG_INPUT:
    case QNET_MSG_DELAY_SYNC: return 22;
    case QNET_MSG_INPUT_CONFIRM:
    case QNET_MSG_STATE_ACK:
    case QNET_MSG_STATE_PROBE:
    case QNET_MSG_STATE_PROBE_REPLY:
    case QNET_MSG_STATE_PROBE_DONE: return 26;
    case QNET_MSG_STATE_BEGIN:
    case QNET_MSG_STATE_CHUNK: return 30;
    case QNET_MSG_SIO_MULTI_XFER:
    case QNET_MSG_RB_FRAME_COMMIT: return 24;
    case QNET_MSG_RB_SYNC:
    case QNET_MSG_RB_SEAL_ROWS: return 34;
    case QNET_MSG_RB_BASELINE: return 40;
    case QNET_MSG_RB_POST: return 32;
    case QNET_MSG_RB_RESOLVED: return 20;
    default: return 0;
    }
}

// Shared layout of the three probe messages. Only byte 13 differs in meaning: a mask in the
// extended probe, the match result in a reply, otherwise 0.
int probe(uint8_t* out, size_t cap, uint16_t type, uint32_t magic, uint32_t session, uint8_t slot, uint8_t kind,
          uint8_t save_slot, uint8_t byte13, uint32_t size, uint32_t sim_tick) {
    if (!begin(out, cap, 26, magic, type, session)) return -1;
    out[10] = slot;
    out[11] = kind;
    out[12] = save_slot;
    out[13] = byte13;
    put32(out + 14, size);
    put32(out + 18, sim_tick);
    return finish(out, 26);
}

// Sends the text with a length and no terminator. Null counts as empty, and a text above max_len
// is cut without an error. "abc" makes 21 bytes: length at 12, text at 14, checksum at 17.
int text_message(uint8_t* out, size_t cap, uint16_t type, uint32_t magic, uint32_t session, uint8_t slot,
                 uint8_t status, const char* text, size_t max_len) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > max_len) n = max_len;
    const size_t total = 18 + n;
    if (!begin(out, cap, total, magic, type, session)) return -1;
    out[10] = slot;
    out[11] = status;
    put16(out + 12, uint16_t(n));
    if (n) std::memcpy(out + 14, text, n);
    return finish(out, total);
}

}  // namespace

// 32-bit FNV-1a; the unsigned multiplication is meant to wrap. An empty input returns the starting
// value. The constants are part of the wire format, as both ends must get the same result.
uint32_t qnet_proto_checksum(const void* bytes, size_t length) {
    uint32_t h = 0x811C9DC5u;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 0x01000193u;
    }
    return h;
}

uint32_t qnet_checksum(const void* bytes, size_t length) { return qnet_proto_checksum(bytes, length); }

const char* qnet_version_string() { return "0.1.0"; }

// Goes by the number alone, so a control type numbered outside 20 to 25 would not be recognised
// here.
bool qnet_proto_is_rb_control(uint16_t type) { return type >= 20 && type <= 25; }

int qnet_proto_encode_hello(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t seats,
                            uint8_t delay, uint8_t version) {
    if (!begin(out, cap, 18, magic, QNET_MSG_HELLO, session)) return -1;
    out[10] = slot;
    out[11] = seats;
    out[12] = delay;
    out[13] = version;
    return finish(out, 18);
}

int qnet_proto_encode_ready(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot) {
    if (!begin(out, cap, 18, magic, QNET_MSG_READY, session)) return -1;
    out[10] = slot;
    return finish(out, 18);
}

int qnet_proto_encode_bye(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot) {
    if (!begin(out, cap, 18, magic, QNET_MSG_BYE, session)) return -1;
    out[10] = slot;
    return finish(out, 18);
}

// Carries no slot: the tick takes bytes 10 to 13, which is why the decoder leaves the sender at 0
// for this type.
int qnet_proto_encode_start(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint32_t start_tick) {
    if (!begin(out, cap, 18, magic, QNET_MSG_START, session)) return -1;
    put32(out + 10, start_tick);
    return finish(out, 18);
}

// Takes 1 to kQNetMaxInputFrames frames, each with a tick, a length and at most 32 payload bytes.
// The decoder applies the same limits.
int qnet_proto_encode_input(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot, uint16_t epoch,
                            uint32_t ack_tick, const QNetInputFrame* frames, int count) {
    if (!frames || count < 1 || count > kQNetMaxInputFrames) return -1;
    // All frames are measured and checked before anything is written. Two frames of 4 bytes give
    // 22 + 10 + 10 = 42.
    size_t total = 22;
    for (int i = 0; i < count; ++i) {
        if (frames[i].length > 32) return -1;
        total += 6 + frames[i].length;
    }
    if (!begin(out, cap, total, magic, QNET_MSG_INPUT, session)) return -1;
    out[10] = slot;
    out[11] = uint8_t(count);
    put16(out + 12, epoch);
    put32(out + 14, ack_tick);
    size_t at = 18;
    for (int i = 0; i < count; ++i) {
        put32(out + at, frames[i].tick);
        put16(out + at + 4, frames[i].length);
        std::memcpy(out + at + 6, frames[i].payload, frames[i].length);
        at += 6 + frames[i].length;
    }
    return finish(out, total);
}

// Builds the plain input message first, then writes the acks over its checksum and closes it
// again. Without room for the acks it returns -1, though the buffer already holds the plain
// message.
int qnet_proto_encode_input_acks(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                 uint16_t epoch, uint32_t ack_tick, const QNetInputFrame* frames, int count,
                                 const uint32_t* acks, int ack_count) {
    // The same range the decoder accepts for the count byte.
    if (!acks || ack_count < 3 || ack_count > 8) return -1;
    const int base = qnet_proto_encode_input(out, cap, magic, session, slot, epoch, ack_tick, frames, count);
    if (base < 0) return -1;
    const size_t total = size_t(base) + 1 + 4 * size_t(ack_count);
    if (cap < total) return -1;
    // Starts at the old checksum. After a 42-byte message with 3 acks, the count goes to 38, the
    // acks to 39 to 50 and the new checksum to 51, for 55 bytes in all.
    size_t at = size_t(base) - 4;
    out[at++] = uint8_t(ack_count);
    for (int i = 0; i < ack_count; ++i, at += 4) put32(out + at, acks[i]);
    return finish(out, total);
}

// Byte 10 holds the delay where most messages have the slot, so the receiver learns no sender from
// it.
int qnet_proto_encode_delay_sync(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t delay,
                                 uint32_t apply_tick) {
    if (!begin(out, cap, 22, magic, QNET_MSG_DELAY_SYNC, session)) return -1;
    out[10] = delay;
    put32(out + 14, apply_tick);
    return finish(out, 22);
}

namespace {
// A confirmation's body of `size` bytes with its trailer; false when the buffer is too small.
bool confirm_body(uint8_t* out, size_t cap, size_t size, uint32_t magic, uint32_t session, uint8_t slot,
                  uint16_t epoch, uint32_t tick, uint32_t checksum) {
    // Writes no checksum, so callers must still call finish. The epoch sits at the odd offset 11,
    // leaving byte 13 zero.
    if (!begin(out, cap, size, magic, QNET_MSG_INPUT_CONFIRM, session)) return false;
    out[10] = slot;
    put16(out + 11, epoch);
    put32(out + 14, tick);
    put32(out + 18, checksum);
    return true;
}
}  // namespace

int qnet_proto_encode_input_confirm(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t checksum) {
    if (!confirm_body(out, cap, 26, magic, session, slot, epoch, tick, checksum)) return -1;
    return finish(out, 26);
}

// The plain confirmation with a block added between its fields and the checksum; the first 22
// bytes have the same layout in both.
int qnet_proto_encode_input_confirm_pace(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                         uint16_t epoch, uint32_t tick, uint32_t checksum, uint32_t clock_ms,
                                         uint32_t waited_ms) {
    if (!confirm_body(out, cap, kQNetConfirmPaceSize, magic, session, slot, epoch, tick, checksum)) return -1;
    // The marker tells this block from any other that might follow the checksum field. Marker and
    // two values take bytes 22 to 30, so with the trailer kQNetConfirmPaceSize must be at least
    // 35.
    out[22] = kQNetConfirmPaceBlock;
    put32(out + 23, clock_ms);
    put32(out + 27, waited_ms);
    return finish(out, kQNetConfirmPaceSize);
}

int qnet_proto_encode_state_begin(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint8_t kind, uint8_t tag, uint32_t xfer_id, uint32_t total, uint32_t blob_hash) {
    // From one byte to 8 MiB (8388608); an empty state cannot be announced.
    if (total < 1 || total > 8388608u) return -1;
    if (!begin(out, cap, 30, magic, QNET_MSG_STATE_BEGIN, session)) return -1;
    out[10] = slot;
    out[11] = kind;
    out[12] = tag;
    put32(out + 14, xfer_id);
    put32(out + 18, total);
    put32(out + 22, blob_hash);
    return finish(out, 30);
}

int qnet_proto_encode_state_chunk(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint32_t xfer_id, uint32_t offset, const uint8_t* data, uint16_t length) {
    if (!data || length < 1 || length > kQNetMaxChunk) return -1;
    // 26 bytes before the data and 4 after it: a chunk of 100 bytes makes 130, with data in 26 to
    // 125.
    const size_t total = 30 + size_t(length);
    if (!begin(out, cap, total, magic, QNET_MSG_STATE_CHUNK, session)) return -1;
    out[10] = slot;
    put32(out + 14, xfer_id);
    put32(out + 18, offset);
    put16(out + 22, length);
    std::memcpy(out + 26, data, length);
    return finish(out, total);
}

// The received count arrives in the decoder's size field, not in one of its own.
int qnet_proto_encode_state_ack(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                uint32_t xfer_id, uint32_t received) {
    if (!begin(out, cap, 26, magic, QNET_MSG_STATE_ACK, session)) return -1;
    out[10] = slot;
    put32(out + 14, xfer_id);
    put32(out + 18, received);
    return finish(out, 26);
}

// Same bytes as the extended probe with an empty mask, so a receiver cannot tell the two apart.
int qnet_proto_encode_state_probe(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint8_t kind, uint8_t save_slot, uint32_t size, uint32_t sim_tick) {
    return probe(out, cap, QNET_MSG_STATE_PROBE, magic, session, slot, kind, save_slot, 0, size, sim_tick);
}

int qnet_proto_encode_state_probe_ex(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                     uint8_t kind, uint8_t save_slot, uint8_t held_mask, uint32_t size,
                                     uint32_t sim_tick) {
    return probe(out, cap, QNET_MSG_STATE_PROBE, magic, session, slot, kind, save_slot, held_mask, size, sim_tick);
}

// Any nonzero match is sent as 1, so the receiver's flag is 0 or 1.
int qnet_proto_encode_state_probe_reply(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                        uint8_t kind, uint8_t save_slot, uint8_t match, uint32_t size,
                                        uint32_t sim_tick) {
    return probe(out, cap, QNET_MSG_STATE_PROBE_REPLY, magic, session, slot, kind, save_slot, match ? 1 : 0, size,
                 sim_tick);
}

int qnet_proto_encode_state_probe_done(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                       uint8_t kind, uint8_t save_slot, uint32_t size, uint32_t sim_tick) {
    return probe(out, cap, QNET_MSG_STATE_PROBE_DONE, magic, session, slot, kind, save_slot, 0, size, sim_tick);
}

int qnet_proto_encode_sio_multi_xfer(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                     uint8_t xfer_kind, uint32_t xfer_value, uint16_t aux_a, uint16_t aux_b) {
    if (!begin(out, cap, 24, magic, QNET_MSG_SIO_MULTI_XFER, session)) return -1;
    out[10] = slot;
    out[11] = xfer_kind;
    put32(out + 12, xfer_value);
    put16(out + 16, aux_a);
    put16(out + 18, aux_b);
    return finish(out, 24);
}

// The meaning of the values depends on the kind. For kinds 7 and 8 the profile agreement reads the
// epoch as its set id, and for kind 7 the seat byte as profile_c.
int qnet_proto_encode_rb_sync(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t seat,
                              uint8_t kind, uint8_t flags, uint32_t epoch, uint32_t value1, uint32_t value2,
                              uint32_t value3) {
    if (!begin(out, cap, 34, magic, QNET_MSG_RB_SYNC, session)) return -1;
    out[10] = slot;
    out[11] = seat;
    out[12] = kind;
    out[13] = flags;
    put32(out + 14, epoch);
    put32(out + 18, value1);
    put32(out + 22, value2);
    put32(out + 26, value3);
    return finish(out, 34);
}

// Null rows are accepted only with a count of 0, which sends just the header fields.
int qnet_proto_encode_rb_seal_rows(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                   uint8_t seat, uint32_t epoch, uint32_t base_tick, uint32_t target_tick,
                                   uint32_t first_tick, const uint8_t* rows, int row_count) {
    if (row_count < 0 || (!rows && row_count)) return -1;
    // Rows above the limit are dropped and the call still succeeds, so a caller with more must
    // split them over several messages.
    if (row_count > kQNetMaxSealRows) row_count = kQNetMaxSealRows;
    const size_t total = 34 + 9 * size_t(row_count);
    if (!begin(out, cap, total, magic, QNET_MSG_RB_SEAL_ROWS, session)) return -1;
    out[10] = slot;
    out[11] = seat;
    put16(out + 12, uint16_t(row_count));
    put32(out + 14, epoch);
    put32(out + 18, base_tick);
    put32(out + 22, target_tick);
    put32(out + 26, first_tick);
    // Source rows are 10 bytes apart but only 9 go out; the tenth stays local. Row 2 is read from
    // rows + 20 and written at 48.
    for (int i = 0; i < row_count; ++i) std::memcpy(out + 30 + 9 * i, rows + 10 * i, 9);
    return finish(out, total);
}

int qnet_proto_encode_rb_baseline(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint32_t epoch, uint32_t load_tick, uint32_t value1, uint32_t value2,
                                  uint32_t value3, uint32_t value4) {
    if (!begin(out, cap, 40, magic, QNET_MSG_RB_BASELINE, session)) return -1;
    out[10] = slot;
    put32(out + 12, epoch);
    put32(out + 16, load_tick);
    put32(out + 20, value1);
    put32(out + 24, value2);
    put32(out + 28, value3);
    put32(out + 32, value4);
    return finish(out, 40);
}

// The flag is reduced to 0 or 1 here, unlike the flags byte of a frame commit, which is sent
// whole.
int qnet_proto_encode_rb_post(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t flag,
                              uint32_t epoch, uint32_t tick, uint32_t value1, uint32_t value2) {
    if (!begin(out, cap, 32, magic, QNET_MSG_RB_POST, session)) return -1;
    out[10] = slot;
    out[11] = flag ? 1 : 0;
    put32(out + 12, epoch);
    put32(out + 16, tick);
    put32(out + 20, value1);
    put32(out + 24, value2);
    return finish(out, 32);
}

// The digest comes out of the decoder in the checksum field, which is apart from the message's own
// trailer.
int qnet_proto_encode_rb_frame_commit(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                      uint32_t tick, uint32_t digest, uint8_t flags) {
    if (!begin(out, cap, 24, magic, QNET_MSG_RB_FRAME_COMMIT, session)) return -1;
    out[10] = slot;
    out[11] = flags;
    put32(out + 12, tick);
    put32(out + 16, digest);
    return finish(out, 24);
}

int qnet_proto_encode_rb_resolved(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint32_t tick) {
    if (!begin(out, cap, 20, magic, QNET_MSG_RB_RESOLVED, session)) return -1;
    out[10] = slot;
    put32(out + 12, tick);
    return finish(out, 20);
}

int qnet_proto_encode_modset(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                             const char* text) {
    // One less than the decoder's limit of 1024, which leaves room for the terminator it adds; the
    // acknowledgement pairs 95 with 96 in the same way.
    return text_message(out, cap, QNET_MSG_MODSET, magic, session, slot, 0, text, 1023);
}

int qnet_proto_encode_modset_ack(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                 uint8_t status, const char* text) {
    return text_message(out, cap, QNET_MSG_MODSET_ACK, magic, session, slot, status, text, 95);
}

// Puts the epoch where the checksum was and closes the message again, two bytes longer. A 20-byte
// resolved message gets the epoch at 16 and the checksum at 18, making 22. For the episode-control
// types it may be applied once only: with two tags the decoder's length check fails.
int qnet_proto_tag_rb_epoch(uint8_t* buf, size_t length, size_t cap, uint16_t epoch) {
    if (!buf || length < 14 || cap < length + 2) return -1;
    put16(buf + length - 4, epoch);
    return finish(buf, length + 2);
}

// Returns 0, or -1 for anything malformed. After -1 the output may be partly filled and must not
// be used.
int qnet_proto_decode(const uint8_t* buf, size_t length, uint32_t magic, QNetDecoded* out) {
    if (!out) return -1;
    // Cleared first, so fields that a type does not carry read as 0.
    std::memset(out, 0, sizeof *out);
    // 10 bytes of header and 4 of checksum; this keeps the reads below inside the buffer and
    // length - 4 from wrapping.
    if (!buf || length < 14) return -1;
    if (get32(buf) != magic) return -1;
    if (qnet_proto_checksum(buf, length - 4) != get32(buf + length - 4)) return -1;
    const uint16_t type = get16(buf + 4);
    const size_t fixed = fixed_size(type);
    // Only too short is refused here. Types without a check of their own accept extra bytes before
    // the trailer and ignore them.
    if (!fixed || length < fixed) return -1;
    const size_t trailer = length - 4;
    out->type = type;
    out->session_id = get32(buf + 6);
    // These two types hold other data in byte 10, so their sender stays 0.
    if (type != QNET_MSG_START && type != QNET_MSG_DELAY_SYNC) out->sender = buf[10];
    // What an episode-control message may carry after its body: nothing, or exactly the tag.
    auto rb_tag = [&](size_t body_end) {
        // body_end includes the checksum. For a 20-byte message the trailer is at 16 without a tag
        // and at 18 with one, the epoch then being at 16.
        if (trailer == body_end - 4) return true;
        if (trailer == body_end - 2) {
            out->epoch = get16(buf + body_end - 4);
            return true;
        }
        return false;
    };
    switch (type) {
    case QNET_MSG_HELLO:
        out->seats = buf[11];
        out->delay = buf[12];
        out->version = buf[13];
        break;
    case QNET_MSG_READY:
    case QNET_MSG_BYE: break;
    case QNET_MSG_START: out->tick = get32(buf + 10); break;
    case QNET_MSG_INPUT: {
        out->frame_count = buf[11];
        out->epoch = get16(buf + 12);
        out->ack_tick = get32(buf + 14);
        // Must come before the loop, as the count indexes the frames array.
        if (out->frame_count < 1 || out->frame_count > kQNetMaxInputFrames) return -1;
        size_t at = 18;
        for (int i = 0; i < out->frame_count; ++i) {
            if (at + 6 > trailer) return -1;
            QNetInputFrame& f = out->frames[i];
            f.tick = get32(buf + at);
            f.length = get16(buf + at + 4);
            // The length is checked against both the payload array and the trailer before the
            // copy, so the checksum is not read as input.
            if (f.length > 32 || at + 6 + f.length > trailer) return -1;
            std::memcpy(f.payload, buf + at + 6, f.length);
            f.valid = 1;
            at += 6 + f.length;
        }
        // Whatever follows the last frame has to be an ack block that ends exactly at the trailer.
        // In the 55-byte example the count 3 is at 38, and 38 + 1 + 12 = 51.
        if (at != trailer) {
            const uint8_t k = buf[at];
            if (k < 3 || k > 8 || at + 1 + 4 * size_t(k) != trailer) return -1;
            out->ack_count = k;
            for (int i = 0; i < k; ++i) out->acks[i] = get32(buf + at + 1 + 4 * i);
        }
        break;
    }
    case QNET_MSG_DELAY_SYNC:
        out->delay = buf[10];
        out->tick = get32(buf + 14);
        break;
    case QNET_MSG_INPUT_CONFIRM:
        out->epoch = get16(buf + 11);
        out->tick = get32(buf + 14);
        out->checksum = get32(buf + 18);
        // Other bytes there are some later block: ignored, as an older peer ignores this one.
        if (trailer >= kQNetConfirmPaceSize - 4 && buf[22] == kQNetConfirmPaceBlock) {
            // Set apart from the values, because a clock or wait of 0 is possible in a block that
            // is present.
            out->pace_known = 1;
            out->pace_clock_ms = get32(buf + 23);
            out->pace_waited_ms = get32(buf + 27);
        }
        break;
    case QNET_MSG_STATE_BEGIN:
        out->kind = buf[11];
        out->tag = buf[12];
        out->xfer_id = get32(buf + 14);
        out->size = get32(buf + 18);
        out->blob_hash = get32(buf + 22);
        break;
    case QNET_MSG_STATE_CHUNK:
        out->xfer_id = get32(buf + 14);
        out->offset = get32(buf + 18);
        out->chunk_length = get16(buf + 22);
        // The data must end before the trailer, but may end earlier.
        if (out->chunk_length < 1 || out->chunk_length > kQNetMaxChunk || 26 + size_t(out->chunk_length) > trailer)
            return -1;
        // Points into the caller's buffer without a copy, so it is valid only as long as that
        // buffer is kept unchanged.
        out->chunk = buf + 26;
        break;
    case QNET_MSG_STATE_ACK:
        out->xfer_id = get32(buf + 14);
        out->size = get32(buf + 18);
        break;
    case QNET_MSG_STATE_PROBE:
    case QNET_MSG_STATE_PROBE_REPLY:
    case QNET_MSG_STATE_PROBE_DONE:
        out->kind = buf[11];
        out->probe_slot = buf[12];
        // The held mask in a probe, the match result in a reply.
        out->flag = buf[13];
        out->size = get32(buf + 14);
        out->tick = get32(buf + 18);
        break;
    case QNET_MSG_SIO_MULTI_XFER:
        out->kind = buf[11];
        out->xfer_value = get32(buf + 12);
        out->aux_a = get16(buf + 16);
        out->aux_b = get16(buf + 18);
        break;
    case QNET_MSG_RB_SYNC:
        // The length is settled first: exactly 34 bytes, or 36 with the epoch tag.
        if (!rb_tag(34)) return -1;
        out->seat = buf[11];
        out->kind = buf[12];
        out->flag = buf[13];
        out->rb_epoch = get32(buf + 14);
        for (int i = 0; i < 3; ++i) out->value[i] = get32(buf + 18 + 4 * i);
        break;
    case QNET_MSG_RB_SEAL_ROWS: {
        out->seat = buf[11];
        out->row_count = get16(buf + 12);
        // Bounds the count before it sizes the body and indexes the rows. Three rows give a
        // body_end of 34 + 27 = 61.
        if (out->row_count > kQNetMaxSealRows) return -1;
        const size_t body_end = 34 + 9 * size_t(out->row_count);
        if (length < body_end || !rb_tag(body_end)) return -1;
        out->rb_epoch = get32(buf + 14);
        out->base_tick = get32(buf + 18);
        out->target_tick = get32(buf + 22);
        out->first_tick = get32(buf + 26);
        // Fills the first 9 bytes of each row, the part the encoder sent.
        for (int i = 0; i < out->row_count; ++i) std::memcpy(out->rows[i], buf + 30 + 9 * i, 9);
        break;
    }
    case QNET_MSG_RB_BASELINE:
        if (!rb_tag(40)) return -1;
        out->rb_epoch = get32(buf + 12);
        out->tick = get32(buf + 16);
        for (int i = 0; i < 4; ++i) out->value[i] = get32(buf + 20 + 4 * i);
        break;
    case QNET_MSG_RB_POST:
        if (!rb_tag(32)) return -1;
        out->flag = buf[11];
        out->rb_epoch = get32(buf + 12);
        out->tick = get32(buf + 16);
        out->value[0] = get32(buf + 20);
        out->value[1] = get32(buf + 24);
        break;
    case QNET_MSG_RB_FRAME_COMMIT:
        if (!rb_tag(24)) return -1;
        out->flag = buf[11];
        out->tick = get32(buf + 12);
        out->checksum = get32(buf + 16);
        break;
    case QNET_MSG_RB_RESOLVED:
        if (!rb_tag(20)) return -1;
        out->tick = get32(buf + 12);
        break;
    case QNET_MSG_MODSET:
    case QNET_MSG_MODSET_ACK: {
        out->flag = buf[11];
        out->text_length = get16(buf + 12);
        const size_t limit = type == QNET_MSG_MODSET ? 1024 : 96;
        // The limit is exclusive, so the terminator below still fits after the longest text.
        if (out->text_length >= limit || 14 + size_t(out->text_length) > trailer) return -1;
        std::memcpy(out->text, buf + 14, out->text_length);
        out->text[out->text_length] = 0;
        break;
    }
    // fixed_size has already refused unknown types; this catches one that is given a size there
    // but no case here.
    default: return -1;
    }
    return 0;
}
