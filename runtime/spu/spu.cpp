// SPU registers, key on/off, the interrupt-address test, sound-RAM transfers and sample banks.
#include "psx/spu.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/zero_pages.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "psx/switches.h"
#include "runtime/spu/spu_internal.h"

namespace spu_detail {

namespace {
State s_spu;
}  // namespace

State& spu_state() { return s_spu; }

namespace {

constexpr uint32_t kRegBase = 0x1F801C00;

bool s_env_read = false;
bool s_env_ref = false;
bool s_env_1119 = false;

// Switches are read on the first spu_init only, so later changes have no effect, even after
// another init. The reference model follows the GPU's DMA model setting, not an SPU switch.
void read_env_once() {
    if (s_env_read) return;
    s_env_read = true;
    const PsxSwitches& sw = psx_switches();
    s_env_ref = sw.gpu.dma_model == "octoshock-2.2.2-bounded-linked-list" ||
                sw.gpu.dma_model == "octoshock-2.2.2-bounded-quad";
    s_env_1119 = sw.spu.keyoff_reference;
}

// Callers handle bit 15, the sweep flag, beforehand. The shift moves bit 14 into the sign: 0x3FFF
// gives 32766 and 0x4000 gives -32768.
int16_t fixed_volume(uint16_t reg) { return (int16_t)(uint16_t)(reg << 1); }

}  // namespace

// Raises one interrupt per arming: irq_flag blocks further hits until a control write with bit 6
// clear resets it. The event carries 255 where others carry a voice number.
void spu_irq_fire() {
    State& s = spu_state();
    if (!irq_enabled(s) || s.irq_flag) return;
    s.irq_flag = 1;
    uint32_t tag = (uint32_t)s.regs[R_IRQ_ADDR] * 8;
    psx_irq_raise(PSX_IRQ_SPU, tag);
    spu_event_record(SPU_EVENT_IRQ, 255, tag);
}

// Compares in units of eight bytes, as the address register does. Address 0x1006 with length 4
// covers units 0x200 to 0x201, so either target fires. Length must be at least 1, since the last
// byte is found by subtracting one.
void spu_irq_check(uint32_t address, uint32_t length) {
    State& s = spu_state();
    if (!irq_enabled(s)) return;
    uint32_t first = (address >> 3) & 0xFFFF;
    uint32_t last = ((address & 0x7FFFF) + length - 1) >> 3;
    uint32_t target = s.regs[R_IRQ_ADDR];
    if (target >= first && target <= last) spu_irq_fire();
}

// Stores one sample, low byte first, at the shared capture position, which the caller has to
// advance. The address wraps inside the 512 KiB of sound RAM.
void capture_write(uint32_t area, int16_t sample) {
    State& s = spu_state();
    uint32_t a = (area + s.capture_pos) & 0x7FFFF;
    spu_irq_check(a, 2);
    s.ram[a] = (uint8_t)(sample & 0xFF);
    s.ram[(a + 1) & 0x7FFFF] = (uint8_t)((uint16_t)sample >> 8);
}

void key_on(uint32_t mask) {
    State& s = spu_state();
    for (int v = 0; v < 24; ++v) {
        if (!(mask & (1u << v))) continue;
        Voice& x = s.voices[v];
        // Must come before the clear, which also wipes next_bank. A bound bank thus serves one
        // key-on, and the next one falls back to bank 0 unless bound again.
        x.bank = x.next_bank;
        // Clears every member declared from next_bank through env_phase. The order of members in
        // Voice matters: anything placed in that span is reset at each key-on, and bank has to
        // stay outside it.
        std::memset(&x.next_bank, 0, offsetof(Voice, env_phase) + sizeof x.env_phase - offsetof(Voice, next_bank));
        x.active = 1;
        x.position = 28;
        // The mask rounds down to a 16-byte block: a start register of 0x0203 gives 0x1018, then
        // 0x1010.
        x.cur_addr = ((uint32_t)vreg(s, v, V_START) * 8) & 0x7FFF0;
        x.rep_addr = ((uint32_t)vreg(s, v, V_REPEAT) * 8) & 0x7FFF0;
        if (s.ref_model) {
            SrcDecode& d = s.src_decode[v];
            // Empties the decode queue so samples left from the previous note are not played.
            d.rpos = d.wpos = d.count = 0;
            d.rep_written = 0;
            s.src_play_delay[v] = 4;
        }
        s.endx_latch &= ~(1u << v);
        s.keyon_count++;
        spu_event_record(SPU_EVENT_KEYON, v, x.cur_addr);
    }
}

void key_off(uint32_t mask) {
    State& s = spu_state();
    for (int v = 0; v < 24; ++v) {
        if (!(mask & (1u << v))) continue;
        Voice& x = s.voices[v];
        if (s.ref_model) {
            if (x.env_phase == PHASE_RELEASE) continue;
            // key_on sets the delay to 4, so a key-off that arrives while it is still 4 or 3 is
            // dropped, not postponed, unless keyoff_1119 is set.
            if (!s.keyoff_1119 && s.src_play_delay[v] >= 3) continue;
        } else if (!x.active) {
            continue;
        }
        spu_event_record(SPU_EVENT_KEYOFF, v, x.cur_addr);
        // Only the envelope phase changes; the voice stays active and keeps its address while it
        // releases.
        x.env_phase = PHASE_RELEASE;
        x.env_div = 0;
    }
}

// Resets the upper half of the 48 voices with their sweeps. Voices 0 to 23, which the registers
// control, are untouched.
void clear_private_voices() {
    State& s = spu_state();
    std::memset(&s.priv, 0, sizeof s.priv);
    std::memset(&s.voices[24], 0, sizeof(Voice) * 24);
    std::memset(&s.sweep_voice[24], 0, sizeof(Sweep) * 2 * 24);
}

}  // namespace spu_detail

using namespace spu_detail;

void spu_init() {
    State& s = spu_state();
    read_env_once();
    // The banks are owned here and must be freed before the state is zeroed, or their pointers
    // would be lost. Index 0 never holds data.
    for (int i = 1; i < 32; ++i) free(s.banks[i].data);
    // Carried across the wipe and raised by one, so a caller can tell that its registered banks
    // are gone. Zero is skipped on wraparound. The gate and overlay survive in the same way.
    uint32_t epoch = s.bank_epoch + 1;
    if (epoch == 0) epoch = 1;
    SpuOutputGate gate = s.gate;
    SpuPcmOverlay overlay = s.overlay;
    platform::zero_pages(&s, sizeof s);
    s.bank_epoch = epoch;
    s.gate = gate;
    s.overlay = overlay;
    s.keyoff_1119 = s_env_1119;
    s.ref_model = s_env_ref;
    if (s.ref_model) {
        // Zeroing leaves another phase in place, so under the reference model all 48 voices are
        // put into release explicitly.
        for (int v = 0; v < 48; ++v) s.voices[v].env_phase = PHASE_RELEASE;
    }
    spu_event_reset();
    spu_shadow_reset();
    s.clock = psx_get_cycle_count();
    s.clock_valid = true;
}

uint16_t spu_read(uint32_t address) {
    State& s = spu_state();
    // Brings the SPU up to the present cycle first, so the levels and status read below are not
    // stale.
    spu_catch_up();
    // Drops the segment bits and bit 0, so 0xBF801C0D and 0x1F801C0C reach the same register.
    address &= 0x1FFFFFFE;
    if (address >= 0x1F801E00 && address < 0x1F801E60) {
        // Current volumes, two halfwords per voice: 0x1F801E06 gives o = 3, which is voice 1,
        // right side.
        uint32_t o = (address - 0x1F801E00) >> 1;
        int v = (int)(o >> 1), side = (int)(o & 1);
        uint16_t reg = vreg(s, v, side);
        if (!s.ref_model && !(reg & 0x8000)) return (uint16_t)fixed_volume(reg);
        return (uint16_t)s.sweep_voice[v][side].level;
    }
    if (address < kRegBase || address >= 0x1F801E00) return 0;
    int idx = (int)((address - kRegBase) >> 1);
    if (idx < 0xC0) {
        // Eight registers per voice: offset 0x1C is index 14, voice 1, register 6. The 24 voices
        // end at index 0xC0.
        int v = idx >> 3, k = idx & 7;
        if (k == V_ENV) return (uint16_t)s.voices[v].env_level;
        // Volume registers read back as written, sweeping or not: the level is the current volume's.
        return s.regs[idx];
    }
    switch (idx) {
        case R_CUR_MAIN_L:
        case R_CUR_MAIN_R: {
            int side = idx - R_CUR_MAIN_L;
            uint16_t reg = s.regs[R_MAIN_VOL_L + side];
            if (!s.ref_model && !(reg & 0x8000)) return (uint16_t)fixed_volume(reg);
            return (uint16_t)s.sweep_main[side].level;
        }
        case R_ENDX_LO: return (uint16_t)(s.endx_latch & 0xFFFF);
        case R_ENDX_HI: return (uint16_t)(s.endx_latch >> 16);
        case R_STAT: {
            uint16_t st = s.regs[R_STAT];
            uint16_t r = (uint16_t)((st & 0x3F) | (s.irq_flag << 6));
            if (s.ref_model) {
                // The reference model sets bit 7 only for transfer mode 2, while the other model
                // also sets it for mode 3. Its capture-half bit lags by two bytes as well: at
                // position 0x200 it still reads 0.
                if ((st & 0x30) == 0x20) r |= 0x80;
                r |= (uint16_t)((((s.capture_pos - 2) >> 9) & 1) << 11);
            } else {
                r |= (uint16_t)(((st >> 5) & 1) << 7);
                r |= (uint16_t)(((s.capture_pos >> 9) & 1) << 11);
            }
            return r;
        }
        default: return s.regs[idx];
    }
}

void spu_write(uint32_t address, uint16_t value) {
    State& s = spu_state();
    spu_catch_up();
    address &= 0x1FFFFFFE;
    if (address < kRegBase || address >= 0x1F801E00) return;
    audio_trace_event(1, (int)address, value);
    int idx = (int)((address - kRegBase) >> 1);
    // Stored before the switch because the key latches and the interrupt test below read the new
    // value back from regs.
    s.regs[idx] = value;
    if (idx < 0xC0) {
        int v = idx >> 3, k = idx & 7;
        if (k == V_REPEAT) {
            s.voices[v].rep_addr = ((uint32_t)value * 8) & 0x7FFF0;
            if (s.ref_model) s.src_decode[v].rep_written = 1;
        } else if ((k == V_VOL_L || k == V_VOL_R) && !s.ref_model) {
            Sweep& sw = s.sweep_voice[v][k];
            sw.div = 0;
            // With bit 15 set the level is left alone, so a sweep starts from the current volume.
            if (!(value & 0x8000)) sw.level = fixed_volume(value);
        } else if (k == V_ENV && s.ref_model) {
            s.voices[v].env_level = (int16_t)value;
        }
        return;
    }
    switch (idx) {
        case R_MAIN_VOL_L:
        case R_MAIN_VOL_R:
            if (!s.ref_model) {
                Sweep& sw = s.sweep_main[idx - R_MAIN_VOL_L];
                sw.div = 0;
                if (!(value & 0x8000)) sw.level = fixed_volume(value);
            }
            break;
        case R_KON_LO:
        case R_KON_HI: {
            s.kon_latch = mask24(s.regs[R_KON_LO], s.regs[R_KON_HI]);
            // Only the half just written triggers voices. Writing 1 to the low half and then 2 to
            // the high half keys voice 0, then voice 17, without restarting voice 0.
            uint32_t m = idx == R_KON_LO ? value : ((uint32_t)value << 16);
            if (s.ref_model) {
                // The reference model only records the request here; each write replaces its own
                // half of the pending mask.
                if (idx == R_KON_LO)
                    s.src_kon_pending = (s.src_kon_pending & 0xFF0000) | value;
                else
                    s.src_kon_pending = (s.src_kon_pending & 0xFFFF) | ((uint32_t)(value & 0xFF) << 16);
            } else {
                key_on(m & 0xFFFFFF);
            }
            break;
        }
        case R_KOFF_LO:
        case R_KOFF_HI: {
            s.koff_latch = mask24(s.regs[R_KOFF_LO], s.regs[R_KOFF_HI]);
            uint32_t m = idx == R_KOFF_LO ? value : ((uint32_t)value << 16);
            if (s.ref_model) {
                if (idx == R_KOFF_LO)
                    s.src_koff_pending = (s.src_koff_pending & 0xFF0000) | value;
                else
                    s.src_koff_pending = (s.src_koff_pending & 0xFFFF) | ((uint32_t)(value & 0xFF) << 16);
            } else {
                key_off(m & 0xFFFFFF);
            }
            break;
        }
        case R_REV_START: s.rev_cur = (uint32_t)value * 8; break;
        // Moving the target onto the current transfer address can fire at once, without waiting
        // for a transfer.
        case R_IRQ_ADDR: spu_irq_check(s.transfer_addr, 2); break;
        case R_XFER_ADDR:
            s.transfer_addr = ((uint32_t)value * 8) & 0x7FFF8;
            spu_irq_check(s.transfer_addr, 2);
            break;
        case R_XFER_DATA: {
            uint32_t a = s.transfer_addr;
            spu_irq_check(a, 2);
            if (a + 1 <= 0x7FFFF) {
                s.ram[a] = (uint8_t)(value & 0xFF);
                s.ram[a + 1] = (uint8_t)(value >> 8);
            }
            s.transfer_addr = (a + 2) & 0x7FFFF;
            break;
        }
        case R_CTRL:
            // Clearing bit 6 acknowledges the interrupt and re-arms spu_irq_fire. Setting it
            // together with bit 15 tests the transfer address immediately.
            if (!(value & 0x40))
                s.irq_flag = 0;
            else if (value & 0x8000)
                spu_irq_check(s.transfer_addr, 2);
            break;
        default: break;
    }
}

uint16_t spu_ctrl_read() { return spu_state().regs[R_CTRL]; }

// Halfword writes can leave the address at 0x7FFFE. A word there is not stored, not even in part,
// but the address still advances and wraps to 2.
void spu_dma_write(uint32_t word) {
    State& s = spu_state();
    spu_catch_up();
    uint32_t a = s.transfer_addr;
    spu_irq_check(a, 4);
    if (a + 3 <= 0x7FFFF) {
        for (int i = 0; i < 4; ++i) s.ram[a + i] = (uint8_t)(word >> (8 * i));
    }
    s.transfer_addr = (a + 4) & 0x7FFFF;
}

// Mirrors spu_dma_write: a word that would cross the end of RAM reads as 0, and the address moves
// on regardless.
uint32_t spu_dma_read() {
    State& s = spu_state();
    spu_catch_up();
    uint32_t a = s.transfer_addr;
    spu_irq_check(a, 4);
    uint32_t word = 0;
    if (a + 3 <= 0x7FFFF) {
        for (int i = 0; i < 4; ++i) word |= (uint32_t)s.ram[a + i] << (8 * i);
    }
    s.transfer_addr = (a + 4) & 0x7FFFF;
    return word;
}

int spu_dma_ready() { return 1; }
uint8_t* spu_get_ram() { return spu_state().ram; }
uint8_t* spu_get_ram_ptr() { return spu_state().ram; }
int spu_get_ram_bytes() { return (int)kRamBytes; }

// Inspection without side effects: no catch-up, no interrupt test, no address change. The length
// is clipped at the end of RAM, so 64 bytes from 0x7FFF0 return 16.
uint32_t spu_ram_peek(uint32_t offset, void* buffer, uint32_t length) {
    State& s = spu_state();
    if (!buffer || offset > 0x7FFFF) return 0;
    uint32_t n = length < kRamBytes - offset ? length : kRamBytes - offset;
    std::memcpy(buffer, s.ram + offset, n);
    return n;
}

// Keeps its own copy, so the caller may release data afterwards. A filled bank stays fixed until
// spu_init: registering identical content again succeeds, different content returns 0.
int spu_register_sample_bank(uint32_t index, const void* data, uint32_t length) {
    State& s = spu_state();
    if (index < 1 || index > 31 || !data || length < 1 || length > kRamBytes || (length % 16) != 0) return 0;
    SampleBank& b = s.banks[index];
    if (b.data) return (b.length == length && std::memcmp(b.data, data, length) == 0) ? 1 : 0;
    uint8_t* copy = (uint8_t*)malloc(length);
    if (!copy) return 0;
    std::memcpy(copy, data, length);
    b.data = copy;
    b.length = length;
    return 1;
}

// Takes effect at the voice's next key_on, not on the note now playing. Bank 0 needs no
// registration and undoes an earlier binding.
int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank) {
    State& s = spu_state();
    if (voice > 23 || bank > 31) return 0;
    if (bank != 0 && !s.banks[bank].data) return 0;
    s.voices[voice].next_bank = bank;
    return 1;
}

uint32_t spu_sample_bank_epoch() { return spu_state().bank_epoch; }
