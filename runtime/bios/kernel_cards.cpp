// Memory cards through the kernel: InitCARD2 (StartCARD2/StopCARD2 are the pads' element), the raw sector calls
// (_card_read, _card_write, _card_info, card_write_test, _card_load) with their events, the card
// status and wait calls, and the engine that finishes queued work on a later VBlank. Sectors come
// from and go to the card images of the serial port's library, so they land in the card files.
#include "psx/memcard.h"
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

// Queues one command per card slot and carries it out later: the kernel calls only record a
// request through begin() or cards_queue_job(), and cards_vblank(), run from the pad and card
// chain element, hands it to finish(). There the whole transfer happens in one go. A card command
// reports twice, through the slot's status and through an event, while a queued job is simply
// called back with its token. A slot takes nothing new until its op is kOpNone again.
constexpr uint32_t kLowClass = 0xF0000011u, kHighClass = 0xF4000001u;
enum : uint32_t { kSpecOk = 4, kSpecTimeout = 0x100, kSpecNew = 0x2000, kSpecError = 0x8000 };
enum : uint32_t {
    kStatusReady = 0x01,
    kStatusReading = 0x02,
    kStatusWriting = 0x04,
    kStatusInfo = 0x08,
    kStatusNoCard = 0x11,
    kStatusError = 0x21
};
enum OpKind : uint32_t { kOpNone, kOpRead, kOpWrite, kOpInfo, kOpWriteTest, kOpLoad, kOpJob };

// wait is the number of VBlanks still to let pass, and ignore_new is the slot's flag as it stood
// when the command began. job and token are used by kOpJob alone.
struct Op {
    OpKind kind;
    uint32_t sector, addr, ignore_new, wait;
    CardJob job;
    uint32_t token;
};
struct Slot {
    Op op;
    uint32_t status;
    uint32_t new_card;    // FLAG bit 3: set at power-up, cleared by a write
    uint32_t ignore_new;  // _new_card: the next command ignores the flag
};
Slot s_slots[2];
uint32_t s_auto_format = 0;  // formatting destroys data: off until a program asks for it
uint32_t s_find_mode = 0;

Slot fresh_slot() { return Slot{Op{kOpNone, 0, 0, 0, 0, nullptr, 0}, kStatusReady, 1, 0}; }

// Starts a command; false when the slot is still busy with the previous one.
bool begin(uint32_t slot, OpKind kind, uint32_t sector, uint32_t addr, uint32_t status) {
    Slot& s = s_slots[slot];
    // A refused command leaves ignore_new standing, so _new_card still applies to the next one
    // that is accepted.
    if (s.op.kind != kOpNone) return false;
    // With wait at 1, the first VBlank only counts down and the second one does the work.
    s.op = Op{kind, sector, addr, s.ignore_new, 1, nullptr, 0};
    s.ignore_new = 0;
    s.status = status;
    return true;
}

// A card whose sector 0 can't be read counts as unformatted.
bool card_formatted(uint32_t slot) {
    uint8_t frame[128];
    return memcard_read_sector(int(slot), 0, frame) == 0 && frame[0] == 'M' && frame[1] == 'C';
}

void finish(CPUState* cpu, uint32_t slot) {
    Slot& s = s_slots[slot];
    const Op op = s.op;
    // The slot is freed before the work, and each path sets the status before its callback or
    // event, so code run from there can queue the next command on this slot without having it
    // overwritten.
    s.op.kind = kOpNone;
    if (op.kind == kOpJob) {
        s.status = kStatusReady;
        op.job(cpu, op.token);
        return;
    }
    const uint32_t cls = op.kind == kOpLoad ? kHighClass : kLowClass;
    if (!memcard_is_present(int(slot))) {
        s.status = kStatusNoCard;
        deliver_event(cpu, cls, kSpecTimeout);
        return;
    }
    // Taken once, before anything below can clear new_card through cards_publish().
    const bool flagged = s.new_card && !op.ignore_new;
    uint8_t frame[128];
    uint32_t spec = kSpecOk;
    switch (op.kind) {
        case kOpRead:
            if (flagged) {
                spec = kSpecNew;
            } else if (op.sector >= kMemcardSectors || memcard_read_sector(int(slot), op.sector, frame) != 0) {
                spec = kSpecError;
            } else {
                write_bytes(cpu, op.addr, frame, 128);
            }
            break;
        case kOpWrite:
        case kOpWriteTest:
            // The write test passes over the new-card flag, so it can clear it where a plain write
            // would be turned away with kSpecNew.
            if (op.kind == kOpWrite && flagged) {
                spec = kSpecNew;
                break;
            }
            // The guest buffer is read now, not when the call was made, so the program must leave
            // it alone until the event arrives.
            if (op.kind == kOpWrite)
                read_bytes(cpu, op.addr, frame, 128);
            else
                memcard_read_sector(int(slot), op.sector, frame);
            // The range test comes first, so a sector such as 0x400, which the calls let through,
            // is neither written nor flushed.
            if (op.sector >= kMemcardSectors || memcard_write_sector(int(slot), op.sector, frame) != 0 ||
                !cards_publish(slot))
                spec = kSpecError;
            break;
        case kOpInfo: spec = flagged ? kSpecNew : kSpecOk; break;
        case kOpLoad:
            if (!card_formatted(slot) && s_auto_format) {
                static uint8_t image[kMemcardSize];
                memcard_format(image);
                // Only the first 64 sectors (8 KB) are written; the rest of the card keeps its
                // contents.
                for (uint32_t sec = 0; sec < 64; ++sec) memcard_write_sector(int(slot), sec, image + 128 * sec);
                if (!cards_publish(slot)) {
                    spec = kSpecError;
                    break;
                }
            }
            // flagged predates the formatting, so a new card formatted just now still answers
            // kSpecNew here, and kSpecOk on the next load.
            spec = flagged || !card_formatted(slot) ? kSpecNew : kSpecOk;
            break;
        default: break;
    }
    // kSpecNew also ends as kStatusError: an info command on a new card gives event 0x2000 and
    // status 0x21.
    s.status = spec == kSpecOk ? kStatusReady : kStatusError;
    deliver_event(cpu, cls, spec);
}

// Bit 4 alone selects the slot: port 0x00 is slot 0 and 0x10 is slot 1.
uint32_t slot_of_port(uint32_t port) { return (port >> 4) & 1; }
}  // namespace

void cards_reset() {
    // A command still queued is dropped without an event, and both cards count as new again.
    s_slots[0] = s_slots[1] = fresh_slot();
    s_auto_format = 0;
    s_find_mode = 0;
}

void cards_vblank(CPUState* cpu) {
    for (uint32_t slot = 0; slot < 2; ++slot) {
        Op& op = s_slots[slot].op;
        if (op.kind == kOpNone) continue;
        if (op.wait) {
            --op.wait;
            continue;
        }
        finish(cpu, slot);
    }
}

bool cards_queue_job(uint32_t slot, CardJob job, uint32_t token) {
    Slot& s = s_slots[slot & 1];
    if (s.op.kind != kOpNone) return false;
    s.op = Op{kOpJob, 0, 0, 0, 1, job, token};
    s.status = kStatusReading;
    return true;
}

uint32_t cards_find_mode() { return s_find_mode; }

bool cards_publish(uint32_t slot) {
    // Cleared whatever the flush then answers; a negative flush result is the failure.
    s_slots[slot & 1].new_card = 0;
    memcard_flush(int(slot & 1));
    return memcard_last_flush_result(int(slot & 1)) >= 0;
}

uint32_t k_init_card2(CPUState* cpu) {
    pads_set_enabled(arg(cpu, 0));
    // enqueue_element() unlinks the element first, so calling this twice doesn't put it in the
    // chain twice.
    enqueue_element(cpu, 1, element_address(kTrapCardIrqElement));
    return 0;
}

uint32_t k_card_read(CPUState* cpu) {
    const uint32_t slot = slot_of_port(arg(cpu, 0)), sector = arg(cpu, 1);
    if (sector > 0x400) return 0;  // 0x400 itself is (wrongly) accepted and fails on the card
    return begin(slot, kOpRead, sector, arg(cpu, 2), kStatusReading) ? 1 : 0;
}

uint32_t k_card_write(CPUState* cpu) {
    const uint32_t slot = slot_of_port(arg(cpu, 0)), sector = arg(cpu, 1);
    if (sector > 0x400) return 0;
    return begin(slot, kOpWrite, sector, arg(cpu, 2), kStatusWriting) ? 1 : 0;
}

uint32_t k_card_info(CPUState* cpu) { return begin(slot_of_port(arg(cpu, 0)), kOpInfo, 0, 0, kStatusInfo) ? 1 : 0; }

uint32_t k_card_write_test(CPUState* cpu) {
    return begin(slot_of_port(arg(cpu, 0)), kOpWriteTest, 0x3F, 0, kStatusWriting) ? 1 : 0;
}

uint32_t k_card_load(CPUState* cpu) { return begin(slot_of_port(arg(cpu, 0)), kOpLoad, 0, 0, kStatusReading) ? 1 : 0; }

uint32_t k_card_auto(CPUState* cpu) {
    s_auto_format = arg(cpu, 0) ? 1 : 0;
    return 0;
}

uint32_t k_bu_init(CPUState*) {
    s_auto_format = 0;
    return 0;
}

uint32_t k_new_card(CPUState*) {
    // Each slot uses up its own permission with its next accepted command.
    s_slots[0].ignore_new = s_slots[1].ignore_new = 1;
    return 0;
}

// The slot argument is taken as 0/1 or as the port number 0x00/0x10.
uint32_t k_card_status(CPUState* cpu) {
    const uint32_t a = arg(cpu, 0);
    return s_slots[a >= 0x10 ? 1 : (a & 1)].status;
}

uint32_t k_card_wait(CPUState* cpu) {
    const uint32_t a = arg(cpu, 0), slot = a >= 0x10 ? 1 : (a & 1);
    while (s_slots[slot].op.kind != kOpNone) {
        const uint32_t sr = cpu->cop0[COP0_SR];
        // Only a VBlank reaching the pad and card element moves the op on, so without interrupts
        // or that element the loop would spin forever. This is tested on each pass because a
        // handler may change it meanwhile.
        if (!(sr & 1) || !(sr & 0x400) || !pads_element_running())
            stop_call(cpu, 0xB0, 0x5D,
                      "waits for a card transfer that can never finish (interrupts off, or the card engine not "
                      "started with StartCARD2/StartPAD2)");
        wait_step(cpu, call_trap(0xB0, 0x5D));
    }
    return s_slots[slot].status;
}

uint32_t k_set_card_find_mode(CPUState* cpu) {
    s_find_mode = arg(cpu, 0);
    return 0;
}

uint32_t k_get_card_find_mode(CPUState*) { return s_find_mode; }

}  // namespace kernel
