// The peer wire protocol: a 10-byte header (magic, type, session id), a body per message type and an
// FNV-1a trailer. Every integer is little-endian; a datagram is at most 1200 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kQNetMaxDatagram = 1200;
constexpr uint8_t kQNetWireVersion = 2;
constexpr uint32_t kQNetMagic = 0x514E4554u;
constexpr int kQNetMaxInputFrames = 21;
constexpr int kQNetMaxChunk = 1120;
constexpr int kQNetMaxSealRows = 24;
// INPUT_CONFIRM may carry, after its checksum, a block of this kind: u8 kind, u32 the sender's clock
// in ms, u32 the ms its admissions have waited so far (both counting on past 2^32).
constexpr uint8_t kQNetConfirmPaceBlock = 1;
constexpr size_t kQNetConfirmPaceSize = 35;

struct QNetInputFrame {
    uint32_t tick;
    uint16_t length;
    uint8_t payload[32];
    uint8_t valid;
};

enum QNetMsgType : uint16_t {
    QNET_MSG_HELLO = 1,
    QNET_MSG_READY = 2,
    QNET_MSG_START = 3,
    QNET_MSG_INPUT = 4,
    QNET_MSG_DELAY_SYNC = 5,
    QNET_MSG_INPUT_CONFIRM = 6,
    QNET_MSG_BYE = 7,
    QNET_MSG_STATE_BEGIN = 8,
    QNET_MSG_STATE_CHUNK = 9,
    QNET_MSG_STATE_ACK = 10,
    QNET_MSG_STATE_PROBE = 11,
    QNET_MSG_STATE_PROBE_REPLY = 12,
    QNET_MSG_SIO_MULTI_XFER = 13,
    QNET_MSG_STATE_PROBE_DONE = 14,
    QNET_MSG_RB_SYNC = 20,
    QNET_MSG_RB_SEAL_ROWS = 21,
    QNET_MSG_RB_BASELINE = 22,
    QNET_MSG_RB_POST = 23,
    QNET_MSG_RB_FRAME_COMMIT = 24,
    QNET_MSG_RB_RESOLVED = 25,
    QNET_MSG_MODSET = 26,
    QNET_MSG_MODSET_ACK = 27,
};

// One decoded datagram. Fields a type does not carry stay zero.
struct QNetDecoded {
    uint16_t type;
    uint32_t session_id;
    uint8_t sender;  // byte 10 where the type has a slot
    uint16_t epoch;  // INPUT and INPUT_CONFIRM field, the tag of episode-control messages
    // HELLO
    uint8_t seats, delay, version;
    // START, DELAY_SYNC, INPUT_CONFIRM, RB_POST, RB_FRAME_COMMIT, RB_RESOLVED, probes (sim tick)
    uint32_t tick;
    // INPUT
    uint8_t frame_count;
    uint32_t ack_tick;
    QNetInputFrame frames[kQNetMaxInputFrames];
    uint8_t ack_count;  // 0 without the per-seat block
    uint32_t acks[8];
    // INPUT_CONFIRM checksum, RB_FRAME_COMMIT digest
    uint32_t checksum;
    // INPUT_CONFIRM's pace block, when the sender wrote one: its clock and its admissions' wait so far.
    uint8_t pace_known;
    uint32_t pace_clock_ms, pace_waited_ms;
    // state transfer and probes
    uint8_t kind, tag, flag;
    uint32_t xfer_id, size, offset, blob_hash;
    uint16_t chunk_length;
    const uint8_t* chunk;  // points into the decoded buffer
    uint8_t probe_slot;
    // SIO_MULTI_XFER
    uint32_t xfer_value;
    uint16_t aux_a, aux_b;
    // episode control
    uint8_t seat;
    uint32_t rb_epoch;
    uint32_t value[4];
    uint16_t row_count;
    uint32_t base_tick, target_tick, first_tick;
    uint8_t rows[kQNetMaxSealRows][9];
    // MODSET, MODSET_ACK
    uint16_t text_length;
    char text[1024];
};

uint32_t qnet_proto_checksum(const void* bytes, size_t length);
uint32_t qnet_checksum(const void* bytes, size_t length);
const char* qnet_version_string();
bool qnet_proto_is_rb_control(uint16_t type);

int qnet_proto_encode_hello(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t seats,
                            uint8_t delay, uint8_t version);
int qnet_proto_encode_ready(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot);
int qnet_proto_encode_start(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint32_t start_tick);
int qnet_proto_encode_input(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot, uint16_t epoch,
                            uint32_t ack_tick, const QNetInputFrame* frames, int count);
int qnet_proto_encode_input_acks(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                 uint16_t epoch, uint32_t ack_tick, const QNetInputFrame* frames, int count,
                                 const uint32_t* acks, int ack_count);
int qnet_proto_encode_delay_sync(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t delay,
                                 uint32_t apply_tick);
int qnet_proto_encode_input_confirm(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t checksum);
// The same with the pace block before the trailer (35 bytes): a peer that does not read it ignores
// the bytes between the confirm's body and its trailer.
int qnet_proto_encode_input_confirm_pace(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                         uint16_t epoch, uint32_t tick, uint32_t checksum, uint32_t clock_ms,
                                         uint32_t waited_ms);
int qnet_proto_encode_bye(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot);
int qnet_proto_encode_state_begin(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint8_t kind, uint8_t tag, uint32_t xfer_id, uint32_t total, uint32_t blob_hash);
int qnet_proto_encode_state_chunk(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint32_t xfer_id, uint32_t offset, const uint8_t* data, uint16_t length);
int qnet_proto_encode_state_ack(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                uint32_t xfer_id, uint32_t received);
int qnet_proto_encode_state_probe(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint8_t kind, uint8_t save_slot, uint32_t size, uint32_t sim_tick);
int qnet_proto_encode_state_probe_ex(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                     uint8_t kind, uint8_t save_slot, uint8_t held_mask, uint32_t size,
                                     uint32_t sim_tick);
int qnet_proto_encode_state_probe_reply(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                        uint8_t kind, uint8_t save_slot, uint8_t match, uint32_t size,
                                        uint32_t sim_tick);
int qnet_proto_encode_state_probe_done(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                       uint8_t kind, uint8_t save_slot, uint32_t size, uint32_t sim_tick);
int qnet_proto_encode_sio_multi_xfer(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                     uint8_t xfer_kind, uint32_t xfer_value, uint16_t aux_a, uint16_t aux_b);
int qnet_proto_encode_rb_sync(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t seat,
                              uint8_t kind, uint8_t flags, uint32_t epoch, uint32_t value1, uint32_t value2,
                              uint32_t value3);
// Rows are 10-byte records whose first 9 bytes are the wire row; more than 24 are cut to 24.
int qnet_proto_encode_rb_seal_rows(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                   uint8_t seat, uint32_t epoch, uint32_t base_tick, uint32_t target_tick,
                                   uint32_t first_tick, const uint8_t* rows, int row_count);
int qnet_proto_encode_rb_baseline(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint32_t epoch, uint32_t load_tick, uint32_t value1, uint32_t value2,
                                  uint32_t value3, uint32_t value4);
int qnet_proto_encode_rb_post(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t flag,
                              uint32_t epoch, uint32_t tick, uint32_t value1, uint32_t value2);
// flags: bit 0, every seat's input of the tick was real (no prediction went into the digest).
int qnet_proto_encode_rb_frame_commit(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                      uint32_t tick, uint32_t digest, uint8_t flags);
int qnet_proto_encode_rb_resolved(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint32_t tick);
int qnet_proto_encode_modset(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                             const char* text);
int qnet_proto_encode_modset_ack(uint8_t* out, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                 uint8_t status, const char* text);

// Inserts the u16 epoch tag before a new trailer: length + 2, or -1.
int qnet_proto_tag_rb_epoch(uint8_t* buf, size_t length, size_t cap, uint16_t epoch);
// 0 when the datagram is valid for the magic (the session id is the receiver's concern), else -1.
int qnet_proto_decode(const uint8_t* buf, size_t length, uint32_t magic, QNetDecoded* out);
