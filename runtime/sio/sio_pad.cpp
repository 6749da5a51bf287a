// Controller devices on the two front ports: digital and analog pads (DualShock configuration and
// rumble), JogCon, NeGcon, GunCon and mouse, and the setters host input and netplay use.
#include <cstring>

#include "psx/debug_hooks.h"
#include "runtime/sio/sio_internal.h"

using namespace sio;

namespace {

// Plays the controller side of the port: pad_process_byte takes each console byte and leaves the
// reply in rx_data and the stat bits. An exchange runs through pad_state 0 (address), 1 (command)
// and 2 (payload). command_byte prepares the complete response, and the later bytes are read out
// of it while apply_parameter acts on what the console sends. The setters change the same per-slot
// records between bytes. Type changes go through pad_commit_type, either at once or as a type_req
// that waits for the start of an exchange. Slots are numbered 0 and 1, and buttons are active low.
const uint8_t kNegconDefault[6] = {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00};
// In the layout of sio_set_guncon_state: all buttons released, x = 0x0001, y = 0x000A, low byte
// first.
const uint8_t kGunconDefault[6] = {0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00};

bool valid(int slot) { return slot == 0 || slot == 1; }

// Fills the defaults once. The flag keeps a later call from overwriting values the setters have
// stored since.
void ensure_port_data() {
    SioState& dev = state();
    if (dev.port_data_init) return;
    dev.port_data_init = true;
    for (int p = 0; p < 2; ++p) {
        memcpy(dev.negcon_data[p], kNegconDefault, 6);
        memcpy(dev.guncon_data[p], kGunconDefault, 6);
    }
}

// With the last steering at 0, the next poll reports its direction relative to the centre.
void clear_jogcon(SioPadSlot& s) {
    s.jogcon_motor_command = 0;
    s.jogcon_motor_strength = 0;
    s.jogcon_last_steering = 0;
}

// 0xFF marks a payload position that drives no motor, because apply_parameter looks only for 0x00
// and 0x01.
void clear_config_and_motors(SioPadSlot& s) {
    s.in_config = false;
    s.mode_locked = false;
    memset(s.rumble_map, 0xFF, 6);
    s.rumble_small = s.rumble_large = 0;
}

// pad_response holds 8 bytes, so len must not exceed that. The read position is left alone;
// command_byte has already set it.
void set_response(const uint8_t* bytes, uint8_t len) {
    SioState& dev = state();
    memcpy(dev.pad_response, bytes, len);
    dev.pad_response_len = len;
}

void answer(uint8_t byte, bool ack) {
    SioState& dev = state();
    dev.rx_data = byte;
    dev.stat |= ack ? 0x0087 : 0x0007;
}

// The missing acknowledge tells the console that no more bytes follow, and state 0 makes the next
// byte an address again.
void end_exchange(uint8_t byte) {
    SioState& dev = state();
    answer(byte, false);
    dev.pad_state = 0;
}

// Runs only on a byte that arrives in pad_state 0, so a pad's type does not change under a
// half-sent response. Both slots are served, whichever one is addressed.
void apply_pending_requests() {
    SioState& dev = state();
    for (int i = 0; i < 2; ++i) {
        SioPadSlot& s = dev.pads[i];
        if (s.type_req == -2) {
            // Flipping the lowest bit swaps digital and analog, so those two constants must differ
            // in that bit alone. A toggle that meets a locked mode is dropped, whereas an explicit
            // type request stays pending.
            if (!s.mode_locked) pad_commit_type(i, s.analog ^ 1);
            s.type_req = -1;
        } else if (s.type_req >= 0) {
            // Switching to or from NeGcon overrides the mode lock, and pad_commit_type then clears
            // that lock. Configuration mode still holds the request back until the game leaves it.
            const bool negcon_switch = (s.type_req == SIO_PAD_NEGCON) != (s.analog == SIO_PAD_NEGCON);
            if (!s.in_config && (!s.mode_locked || negcon_switch)) {
                pad_commit_type(i, s.type_req);
                s.type_req = -1;
            }
        }
    }
}

// The low digit is the payload length in 16-bit units: 0x41 is followed by 0x5A and 2 bytes, 0x73
// by 0x5A and 6. build_poll must keep its length in step. Configuration mode hides the real type
// behind 0xF3.
uint8_t pad_id(const SioPadSlot& s) {
    if (s.in_config) return 0xF3;
    switch (s.analog) {
        case SIO_PAD_ANALOG: return 0x73;
        case SIO_PAD_JOGCON: return 0xE3;
        default: return 0x41;
    }
}

void build_poll(int slot, uint8_t id) {
    SioState& dev = state();
    SioPadSlot& s = dev.pads[slot];
    // The hook can replace the button word that the game sees. The JogCon branch below goes back
    // to the raw buttons.
    const uint16_t word = g_debug_hooks.update_poll(slot, s.buttons, s.analog);
    uint8_t r[8] = {id, 0x5A, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), 0, 0, 0, 0};
    uint8_t len = 8;
    // In configuration mode a digital pad also answers with all 8 bytes, matching its 0xF3 ID.
    if (s.analog == SIO_PAD_DIGITAL && !s.in_config) {
        len = 4;
    } else if (s.analog == SIO_PAD_JOGCON) {
        // Steering is sent as a signed 16-bit value: stick 0x70 gives -16, sent as 0xF0 0xFF. The
        // direction is 1 when the value rose since the previous poll, 2 when it fell and 0 when it
        // is unchanged, so the last value must be stored after the comparison.
        const int8_t steer = static_cast<int8_t>(s.stick[0] - 0x80);
        const uint8_t dir = steer > s.jogcon_last_steering ? 1 : steer < s.jogcon_last_steering ? 2 : 0;
        r[2] = static_cast<uint8_t>(s.buttons);
        r[3] = static_cast<uint8_t>(s.buttons >> 8);
        r[4] = static_cast<uint8_t>(steer);
        r[5] = steer < 0 ? 0xFF : 0x00;
        r[6] = static_cast<uint8_t>((s.jogcon_motor_command << 4) | dir);
        r[7] = 0x00;
        s.jogcon_last_steering = steer;
    } else {
        // The right stick goes out before the left one, hence indices 2 and 3 first.
        r[4] = s.stick[2];
        r[5] = s.stick[3];
        r[6] = s.stick[0];
        r[7] = s.stick[1];
    }
    set_response(r, len);
    answer(id, true);
    dev.pad_state = 2;
}

// Builds the answer as it stands before any parameter is known; apply_parameter patches the tail
// once the parameter arrives. Commands without a case, including the 0 passed for the legacy rows,
// give 0xF3 0x5A and six zeros.
void config_row(uint8_t cmd, const SioPadSlot& s, uint8_t out[8]) {
    static const uint8_t zero[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
    memcpy(out, zero, 8);
    const bool jog = s.analog == SIO_PAD_JOGCON;
    switch (cmd) {
        case 0x45: {
            const uint8_t a = s.analog != SIO_PAD_DIGITAL ? 1 : 0;
            const uint8_t std_row[6] = {0x01, 0x02, a, 0x02, 0x01, 0x00};
            const uint8_t jog_row[6] = {0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
            memcpy(out + 2, jog ? jog_row : std_row, 6);
            break;
        }
        case 0x46:
            if (!jog) {
                const uint8_t row[6] = {0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
                memcpy(out + 2, row, 6);
            }
            break;
        case 0x47: {
            const uint8_t row[6] = {0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
            memcpy(out + 2, row, 6);
            break;
        }
        case 0x4C:
            if (!jog) out[5] = 0x04;
            break;
        // Copied before the new map arrives, so the console reads back the old map while it sends
        // the new one.
        case 0x4D: memcpy(out + 2, s.rumble_map, 6); break;
        default: break;
    }
}

void command_byte(uint8_t cmd) {
    SioState& dev = state();
    dev.pad_current_cmd = cmd;
    // The reply to the command byte is position 0 of the response, so the payload continues from
    // 1.
    dev.pad_response_idx = 1;
    const uint32_t slot = dev.pad_active_logical;
    // Checked again here because the pad can be disconnected between the address and the command
    // byte.
    if (slot > 1 || !(dev.pad_connected & (1u << slot))) {
        end_exchange(0xFF);
        return;
    }
    SioPadSlot& s = dev.pads[slot];
    ensure_port_data();
    switch (dev.pad_device_kind[slot]) {
        case SIO_DEV_MOUSE: {
            if (cmd != 0x42) return end_exchange(0xFF);
            int16_t* m = dev.mouse_motion[slot];
            // A poll carries at most -128 to 127 per axis and the rest waits for the next one: 300
            // goes out as 127, 127 and 46.
            const int x = m[0] < -128 ? -128 : m[0] > 127 ? 127 : m[0];
            const int y = m[1] < -128 ? -128 : m[1] > 127 ? 127 : m[1];
            m[0] = static_cast<int16_t>(m[0] - x);
            m[1] = static_cast<int16_t>(m[1] - y);
            // Active low: no button gives 0xFC, the left one alone 0xF4.
            const uint8_t b =
                0xF0 | ((dev.mouse_buttons[slot] & 1) ? 0 : 0x08) | ((dev.mouse_buttons[slot] & 2) ? 0 : 0x04);
            const uint8_t r[6] = {0x12, 0x5A, 0xFF, b, static_cast<uint8_t>(x), static_cast<uint8_t>(y)};
            set_response(r, 6);
            answer(0x12, true);
            dev.pad_state = 2;
            return;
        }
        case SIO_DEV_NEGCON:
        case SIO_DEV_GUNCON: {
            if (cmd != 0x42) return end_exchange(0xFF);
            const bool negcon = dev.pad_device_kind[slot] == SIO_DEV_NEGCON;
            uint8_t r[8] = {static_cast<uint8_t>(negcon ? 0x23 : 0x63), 0x5A};
            memcpy(r + 2, negcon ? dev.negcon_data[slot] : dev.guncon_data[slot], 6);
            set_response(r, 8);
            answer(r[0], true);
            dev.pad_state = 2;
            return;
        }
        default: break;
    }
    // This is the NeGcon as a type of the ordinary pad, fed from stick[0] and negcon_analog. The
    // NeGcon device kind above uses negcon_data instead.
    if (s.analog == SIO_PAD_NEGCON) {
        const uint8_t r[8] = {0x23,
                              0x5A,
                              static_cast<uint8_t>(s.buttons),
                              static_cast<uint8_t>(s.buttons >> 8),
                              s.stick[0],
                              s.negcon_analog[0],
                              s.negcon_analog[1],
                              s.negcon_analog[2]};
        set_response(r, 8);
        if (cmd == 0x42) {
            answer(0x23, true);
            dev.pad_state = 2;
        } else {
            end_exchange(0x23);
        }
        return;
    }
    const uint8_t id = pad_id(s);
    // Polling is settled before the configuration checks, so it works for pads without
    // configuration support and inside configuration mode alike.
    if (cmd == 0x42) return build_poll(static_cast<int>(slot), id);
    if (!s.supports_config) {
        const bool ff = s.analog != SIO_PAD_DIGITAL || dev.pin_f_commands || dev.source_pad_ack;
        return end_exchange(ff ? 0xFF : id);
    }
    uint8_t row[8];
    // Legacy handling answers configuration commands without entering configuration mode first.
    // apply_parameter still accepts the 0x42 motor bytes and the 0x4D map in this mode, but skips
    // the rest.
    if (dev.g_pad_legacy_cfg) {
        switch (cmd) {
            case 0x43:
            case 0x4D: config_row(0, s, row); break;
            case 0x45:
            case 0x47: config_row(cmd, s, row); break;
            case 0x46:
            case 0x4C: {
                // Legacy handling gives the fixed rows whatever the pad mode.
                SioPadSlot fixed = s;
                fixed.analog = SIO_PAD_DIGITAL;
                config_row(cmd, fixed, row);
                break;
            }
            default: return end_exchange(0xFF);
        }
        set_response(row, 8);
        answer(0xF3, true);
        dev.pad_state = 2;
        return;
    }
    // Outside configuration mode 0x43 answers like a poll with the normal ID. Its parameter may
    // switch the mode on during this exchange, and the 0xF3 ID then appears from the next one.
    if (cmd == 0x43 && !s.in_config) return build_poll(static_cast<int>(slot), id);
    if (s.in_config) {
        switch (cmd) {
            case 0x43:
            case 0x44:
            case 0x45:
            case 0x46:
            case 0x47:
            case 0x4C:
            case 0x4D:
            case 0x4F:
                config_row(cmd, s, row);
                set_response(row, 8);
                answer(0xF3, true);
                dev.pad_state = 2;
                return;
            default: return end_exchange(0xFF);
        }
    }
    // Outside configuration mode a JogCon refuses these commands with 0xFF, while the other pads
    // reply to the known ones with their ID. Neither acknowledges.
    if (s.analog == SIO_PAD_JOGCON) return end_exchange(0xFF);
    switch (cmd) {
        case 0x44:
        case 0x45:
        case 0x46:
        case 0x47:
        case 0x4C:
        case 0x4D: return end_exchange(id);
        default: return end_exchange(0xFF);
    }
}

// idx is the position in the response being sent: 0 was the command, 1 accompanies 0x5A, and 2 is
// the first parameter. The caller stops at the response length, so a 4-byte digital poll takes
// parameters 2 and 3 only.
void apply_parameter(SioPadSlot& s, int slot, uint8_t byte, uint8_t idx) {
    SioState& dev = state();
    const uint8_t cmd = dev.pad_current_cmd;
    const bool jog = s.analog == SIO_PAD_JOGCON;
    if (cmd == 0x42 && idx >= 2 && idx <= 7) {
        // The map tells which motor a position drives. With 00 01 FF FF FF FF, byte 2 sets the
        // small motor and byte 3 the large one.
        const uint8_t m = s.rumble_map[idx - 2];
        if (jog) {
            if (m == 0x00) {
                // One byte carries both values: 0x34 means command 3, strength 4.
                s.jogcon_motor_command = byte >> 4;
                s.jogcon_motor_strength = byte & 0x0F;
            } else if (m == 0x01) {
                s.rumble_large = byte;
            }
        } else if (s.analog != SIO_PAD_NEGCON) {
            if (m == 0x00)
                s.rumble_small = byte;
            else if (m == 0x01)
                s.rumble_large = byte;
        }
        return;
    }
    if (cmd == 0x4D && idx >= 2 && idx <= 7) {
        s.rumble_map[idx - 2] = byte;
        return;
    }
    // The motor bytes and the map are handled above this line so that they keep working with
    // legacy handling.
    if (dev.g_pad_legacy_cfg) return;
    if (cmd == 0x43 && idx == 2) {
        // Any value other than 1 leaves configuration mode.
        s.in_config = byte == 1;
        return;
    }
    if (cmd == 0x44) {
        if (idx == 2) {
            // analog_device remembers whether the pad's analog side is a DualShock or a JogCon, so
            // 1 brings back the right one. The game's choice also cancels a waiting host request.
            pad_commit_type(slot, byte == 1 ? s.analog_device : static_cast<uint8_t>(SIO_PAD_DIGITAL));
            s.type_req = -1;
        } else if (idx == 3) {
            // 3 locks the mode, 2 unlocks it, and other values leave the lock as it was.
            if (byte == 3)
                s.mode_locked = true;
            else if (byte == 2)
                s.mode_locked = false;
        }
        return;
    }
    // From here the first parameter picks a variant of the answer. Only later positions are
    // patched, since the reply at position 2 goes out together with the parameter itself.
    if (idx != 2) return;
    if (jog) {
        static const uint8_t j46_0[4] = {0x01, 0x02, 0x00, 0x0A}, j46_1[4] = {0x01, 0x01, 0x01, 0x14};
        if (cmd == 0x46 && byte == 0)
            memcpy(dev.pad_response + 4, j46_0, 4);
        else if (cmd == 0x46 && byte == 1)
            memcpy(dev.pad_response + 4, j46_1, 4);
        else if (cmd == 0x47 && byte != 0)
            memset(dev.pad_response + 4, 0, 4);
        else if (cmd == 0x4C && byte == 0)
            dev.pad_response[5] = 0x04;
        else if (cmd == 0x4C && byte == 1)
            dev.pad_response[4] = 0x03;
        return;
    }
    // Parameter 0 keeps the row that config_row built.
    if (byte == 0 || (cmd != 0x46 && cmd != 0x47 && cmd != 0x4C)) return;
    static const uint8_t r46[5] = {0x00, 0x01, 0x01, 0x01, 0x14}, r4c[5] = {0x00, 0x00, 0x07, 0x00, 0x00};
    // For 0x46 with parameter 1 the full response becomes F3 5A 00 00 01 01 01 14. Other non-zero
    // parameters without a row of their own clear positions 3 to 7.
    if (cmd == 0x46 && byte == 1)
        memcpy(dev.pad_response + 3, r46, 5);
    else if (cmd == 0x4C && byte == 1)
        memcpy(dev.pad_response + 3, r4c, 5);
    else
        memset(dev.pad_response + 3, 0, 5);
}

void slot_power_on(SioPadSlot& s) {
    SioState& dev = state();
    // Clears everything first; the lines below set the fields whose resting value is not zero.
    s = SioPadSlot{};
    s.analog = SIO_PAD_DIGITAL;
    s.analog_device = SIO_PAD_ANALOG;
    s.buttons = 0xFFFF;
    memset(s.stick, 0x80, 4);
    s.supports_config = true;
    s.type_req = -1;
    memset(s.rumble_map, 0xFF, 6);
    // Read once per power-on, so source_pad_ack must be set before this runs. The flag makes the
    // first address reply 0x00 instead of 0xFF, and pad_process_byte clears it after that one use.
    s.power_on_first = dev.source_pad_ack == 1;
    s.history.pressed = 0;
    s.history.generation = 0;
}

// Leaves buttons, sticks, pad type and connection alone. Marking the defaults as loaded first
// matters: otherwise a later ensure_port_data would wipe values set after this reset.
void reset_port_data(int port) {
    SioState& dev = state();
    ensure_port_data();
    dev.mouse_buttons[port] = 0;
    dev.mouse_motion[port][0] = dev.mouse_motion[port][1] = 0;
    memcpy(dev.negcon_data[port], kNegconDefault, 6);
    memcpy(dev.guncon_data[port], kGunconDefault, 6);
    SioPadSlot& s = dev.pads[port];
    s.in_config = false;
    s.type_req = -1;
    s.mode_locked = false;
    memset(s.rumble_map, 0xFF, 6);
    s.rumble_small = s.rumble_large = 0;
}

void count_presses(int slot, uint16_t buttons) {
    SioState& dev = state();
    SioPadSlot& s = dev.pads[slot];
    // Inverts the active-low word so that 1 means pressed. With 0xFFFE after no press, bit 0 is
    // fresh and its counter grows; the same word again counts nothing.
    const uint32_t pressed = ~static_cast<uint32_t>(buttons) & 0xFFFF;
    const uint32_t fresh = pressed & ~s.history.pressed;
    for (int b = 0; b < 16; ++b)
        if (fresh & (1u << b)) s.history.counters[b]++;
    s.history.pressed = pressed;
    s.buttons = buttons;
}

}  // namespace

namespace sio {

// Does not check the slot; callers must. Buttons held now are taken as already pressed, so they do
// not count as new presses after the reset.
void pad_history_reset(int slot) {
    SioState& dev = state();
    SioPadPressHistory& h = dev.pads[slot].history;
    memset(h.counters, 0, sizeof h.counters);
    h.pressed = ~static_cast<uint32_t>(dev.pads[slot].buttons) & 0xFFFF;
    // Wraps to 1 instead of 0, so 0 is left to a slot that has not been reset since power-on.
    h.generation = h.generation == 0xFFFFFFFFu ? 1 : h.generation + 1;
}

// Leaves both ports disconnected, so pads must be connected again afterwards. The device kinds
// stay as they are.
void pad_power_on_all() {
    SioState& dev = state();
    ensure_port_data();
    for (SioPadSlot& s : dev.pads) slot_power_on(s);
    dev.pad_connected = 0;
    dev.pad_state = 0;
    dev.pad_active_logical = 0;
    dev.pad_current_cmd = 0;
    memset(dev.pad_response, 0, sizeof dev.pad_response);
    dev.pad_response_len = dev.pad_response_idx = 0;
}

void pad_apply_mode_button_edge(int slot) {
    SioState& dev = state();
    if (!valid(slot)) return;
    SioPadSlot& s = dev.pads[slot];
    if (s.mode_button && !s.mode_previous && !s.mode_locked) s.analog ^= 1;
    // Updated even when the mode is locked, so a press made under the lock does not take effect
    // once the lock goes.
    s.mode_previous = s.mode_button;
}

}  // namespace sio

// Does not check the mode, so callers must pass a valid one. The comparisons need the old type,
// which is why s.analog is written last.
void pad_commit_type(int slot, int mode) {
    SioState& dev = state();
    if (!valid(slot)) return;
    SioPadSlot& s = dev.pads[slot];
    if (s.analog != mode) {
        pad_history_reset(slot);
        clear_jogcon(s);
        // Limited to changes to or from NeGcon. A game switches between digital and analog with
        // 0x44 inside configuration mode, and clearing here would throw it out of that mode.
        if ((s.analog == SIO_PAD_NEGCON) != (mode == SIO_PAD_NEGCON)) clear_config_and_motors(s);
    }
    if (mode == SIO_PAD_ANALOG || mode == SIO_PAD_JOGCON) s.analog_device = static_cast<uint8_t>(mode);
    s.analog = static_cast<uint8_t>(mode);
}

// Handles one byte of an exchange. The slot is fixed at the address byte and used until the end,
// even if the selection or the swap option changes in between.
void pad_process_byte(uint8_t byte) {
    SioState& dev = state();
    if (dev.pad_state == 0) {
        apply_pending_requests();
        // With the ports swapped, selected slot 0 becomes pad 1 and the reverse. The mask would
        // fold slot 2 onto 0, hence the separate range test on selected_slot below.
        const uint32_t slot = (dev.selected_slot ^ dev.pads_swapped) & 1;
        if (byte != 0x01 || dev.selected_slot > 1 || !(dev.pad_connected & (1u << slot))) {
            answer(0xFF, false);
            return;
        }
        dev.pad_active_logical = slot;
        dev.pad_state = 1;
        SioPadSlot& s = dev.pads[slot];
        const uint8_t first = s.power_on_first ? 0x00 : 0xFF;
        s.power_on_first = false;
        answer(first, true);
        return;
    }
    if (dev.pad_state == 1) {
        command_byte(byte);
        return;
    }
    const uint8_t idx = dev.pad_response_idx;
    if (idx >= dev.pad_response_len || dev.pad_active_logical > 1) {
        end_exchange(0xFF);
        return;
    }
    // Parameters are applied before the next reply byte is fetched. Because the patches land on
    // later positions, the console gets them within the same exchange.
    apply_parameter(dev.pads[dev.pad_active_logical], static_cast<int>(dev.pad_active_logical), byte, idx);
    dev.rx_data = dev.pad_response[idx];
    dev.pad_response_idx = idx + 1;
    // The last byte goes out without acknowledge. A digital poll has length 4, so positions 1 and
    // 2 are acknowledged and position 3 ends the exchange.
    if (dev.pad_response_idx >= dev.pad_response_len) {
        end_exchange(dev.rx_data);
    } else {
        answer(dev.rx_data, true);
    }
}

// Sets the connection bit only; unlike sio_set_pad_connected it does not restart the press
// history.
void sio_connect_pad(int slot) {
    SioState& dev = state();
    if (valid(slot)) dev.pad_connected |= static_cast<uint8_t>(1u << slot);
}

void sio_set_pad_connected(int slot, int on) {
    SioState& dev = state();
    if (!valid(slot)) return;
    const uint8_t bit = static_cast<uint8_t>(1u << slot);
    // The old state must be read before the bit changes, because only a real change restarts the
    // press history.
    const bool was = dev.pad_connected & bit;
    if (on)
        dev.pad_connected |= bit;
    else
        dev.pad_connected &= static_cast<uint8_t>(~bit);
    if (was == (on != 0)) return;
    pad_history_reset(slot);
    if (!on) {
        dev.pads[slot].rumble_small = dev.pads[slot].rumble_large = 0;
        clear_jogcon(dev.pads[slot]);
    }
}

int sio_get_pad_connected(int slot) { return valid(slot) && (state().pad_connected & (1u << slot)) ? 1 : 0; }

void sio_set_pad_state(uint16_t buttons) { count_presses(0, buttons); }
void sio_set_pad_state_slot(int slot, uint16_t buttons) {
    if (valid(slot)) count_presses(slot, buttons);
}
uint16_t sio_get_pad_buttons() { return state().pads[0].buttons; }
// An invalid slot gives 0xFFFFFFFF, which differs from 0xFFFF, a pad with nothing pressed.
uint32_t sio_get_pad_buttons_slot(int slot) { return valid(slot) ? state().pads[slot].buttons : 0xFFFFFFFFu; }

void sio_set_pad_sticks(int slot, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
    SioState& dev = state();
    if (!valid(slot)) return;
    uint8_t* st = dev.pads[slot].stick;
    st[0] = s0;
    st[1] = s1;
    st[2] = s2;
    st[3] = s3;
}

// Takes effect at once, ignoring the mode lock and configuration mode, and cancels a waiting
// request. sio_request_pad_type is the variant that waits.
void sio_set_pad_type(int slot, int mode, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
    SioState& dev = state();
    if (!valid(slot)) return;
    if (mode < 0 || mode > 3) mode = 0;
    if (mode == SIO_PAD_JOGCON) dev.pads[slot].supports_config = true;
    pad_commit_type(slot, mode);
    dev.pads[slot].type_req = -1;
    sio_set_pad_sticks(slot, s0, s1, s2, s3);
}

void sio_set_pad_analog(int slot, int on, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
    SioState& dev = state();
    if (!valid(slot)) return;
    SioPadSlot& s = dev.pads[slot];
    const uint8_t mode = on ? SIO_PAD_ANALOG : SIO_PAD_DIGITAL;
    // Turning analog off leaves analog_device alone, so the game can still return to the earlier
    // analog type with 0x44.
    if (on) s.analog_device = SIO_PAD_ANALOG;
    if ((s.analog != SIO_PAD_DIGITAL) != (mode != SIO_PAD_DIGITAL)) {
        pad_history_reset(slot);
        clear_jogcon(s);
        if (s.analog == SIO_PAD_NEGCON) clear_config_and_motors(s);
    }
    s.analog = mode;
    s.type_req = -1;
    sio_set_pad_sticks(slot, s0, s1, s2, s3);
}

void sio_get_pad_sticks(int slot, uint8_t out[4]) {
    SioState& dev = state();
    if (valid(slot))
        memcpy(out, dev.pads[slot].stick, 4);
    else
        memset(out, 0x80, 4);
}

void sio_set_pad_negcon(int slot, uint8_t a, uint8_t b, uint8_t c) {
    SioState& dev = state();
    if (!valid(slot)) return;
    dev.pads[slot].negcon_analog[0] = a;
    dev.pads[slot].negcon_analog[1] = b;
    dev.pads[slot].negcon_analog[2] = c;
}

void sio_get_pad_negcon(int slot, uint8_t out[3]) {
    SioState& dev = state();
    if (valid(slot))
        memcpy(out, dev.pads[slot].negcon_analog, 3);
    else
        memset(out, 0, 3);
}

int sio_get_pad_analog(int slot) { return valid(slot) ? state().pads[slot].analog : 0; }

void sio_request_pad_type(int slot, int mode) {
    SioState& dev = state();
    if (!valid(slot)) return;
    if (mode < 0 || mode > 3) mode = 0;
    if (mode == SIO_PAD_JOGCON) dev.pads[slot].supports_config = true;
    // Asking for the current type cancels whatever request was waiting. Real types are 0 to 3; -1
    // means none and -2 a toggle.
    dev.pads[slot].type_req = mode == dev.pads[slot].analog ? -1 : static_cast<int8_t>(mode);
}

int sio_toggle_pad_mode(int slot) {
    SioState& dev = state();
    if (!valid(slot) || !(dev.pad_connected & (1u << slot))) return 0;
    SioPadSlot& s = dev.pads[slot];
    if (!s.supports_config || s.mode_locked || s.analog_device != SIO_PAD_ANALOG || s.analog >= SIO_PAD_JOGCON)
        return 0;
    // A second toggle before the next exchange cancels the first, and the return value is still 1.
    // An explicit type request that was waiting is replaced.
    s.type_req = s.type_req == -2 ? -1 : -2;
    return 1;
}

void sio_set_pad_mode_button(int slot, int down) {
    SioState& dev = state();
    if (!valid(slot)) return;
    dev.pads[slot].mode_button = down != 0;
    if (!dev.pad_mode_on_input) return;
    // Bit 1 of ctrl is the select line and bit 13 the port, so 0x2002 selects slot 1. While the
    // slot is selected the edge is not applied here, and mode_previous stays put so the edge is
    // not lost.
    const bool selected = (dev.ctrl & 2) && static_cast<int>((dev.ctrl >> 13) & 1) == slot;
    if (!selected) pad_apply_mode_button_edge(slot);
}

bool sio_get_pad_mode_button(int slot) { return valid(slot) && state().pads[slot].mode_button; }

void sio_reset_dualshock(int slot) {
    SioState& dev = state();
    if (!valid(slot)) return;
    SioPadSlot& s = dev.pads[slot];
    s.analog_device = SIO_PAD_ANALOG;
    s.in_config = false;
    s.mode_locked = false;
    s.mode_button = s.mode_previous = false;
    s.rumble_small = s.rumble_large = 0;
    memset(s.rumble_map, 0xFF, 6);
    memset(s.negcon_analog, 0, 3);
    clear_jogcon(s);
    // Released before pad_commit_type, because a type change there rebuilds the pressed mask from
    // buttons.
    s.buttons = 0xFFFF;
    s.supports_config = true;
    pad_commit_type(slot, SIO_PAD_DIGITAL);
    s.type_req = -1;
    memset(s.stick, 0x80, 4);
}

bool sio_get_pad_config_capable(int slot) { return valid(slot) && state().pads[slot].supports_config; }

void sio_set_pad_config_capable(int slot, int on) {
    SioState& dev = state();
    if (!valid(slot)) return;
    dev.pads[slot].supports_config = on != 0;
    // Without configuration support command_byte refuses 0x43, so a pad left in configuration mode
    // could not get out and would go on reporting ID 0xF3.
    if (!on) {
        dev.pads[slot].in_config = false;
        dev.pads[slot].rumble_small = dev.pads[slot].rumble_large = 0;
    }
}

bool sio_get_pad_config_mode(int slot) { return valid(slot) && state().pads[slot].in_config; }
bool sio_get_pad_mode_locked(int slot) { return valid(slot) && state().pads[slot].mode_locked; }

void sio_get_pad_rumble(int slot, uint8_t* small_motor, uint8_t* large_motor) {
    SioState& dev = state();
    // An invalid slot counts as not connected, which keeps the array from being indexed with it.
    const bool on = sio_get_pad_connected(slot);
    if (small_motor) *small_motor = on ? dev.pads[slot].rumble_small : 0;
    if (large_motor) *large_motor = on ? dev.pads[slot].rumble_large : 0;
}

void sio_get_pad_jogcon_motor(int slot, uint8_t* command, uint8_t* strength) {
    SioState& dev = state();
    const bool on = sio_get_pad_connected(slot) && dev.pads[slot].analog == SIO_PAD_JOGCON;
    if (command) *command = on ? dev.pads[slot].jogcon_motor_command : 0;
    if (strength) *strength = on ? dev.pads[slot].jogcon_motor_strength : 0;
}

// Returns 0 and leaves out untouched unless the pad is connected and digital at this moment.
// Otherwise out gets a copy, and a changed generation tells the reader that the counters have
// restarted.
int sio_get_resolved_digital_pad(int slot, SioPadPressHistory* out) {
    SioState& dev = state();
    if (!sio_get_pad_connected(slot) || dev.pads[slot].analog != SIO_PAD_DIGITAL) return 0;
    if (out) *out = dev.pads[slot].history;
    return 1;
}

void sio_set_port_device(int port, int kind) {
    SioState& dev = state();
    if (!valid(port)) return;
    if (kind < 1 || kind > 3) kind = 0;
    // Setting the same kind again must not reset the port, or unread mouse motion would be lost.
    if (dev.pad_device_kind[port] == kind) return;
    dev.pad_device_kind[port] = static_cast<uint8_t>(kind);
    reset_port_data(port);
}

int sio_get_port_device(int port) { return valid(port) ? state().pad_device_kind[port] : 0; }

void sio_mouse_add_motion(int port, int dx, int dy) {
    SioState& dev = state();
    if (!valid(port) || dev.pad_device_kind[port] != SIO_DEV_MOUSE) return;
    // Caps the backlog of motion. At 127 per poll, a full 1024 takes nine polls to drain.
    auto clamp = [](int v) { return static_cast<int16_t>(v < -1024 ? -1024 : v > 1024 ? 1024 : v); };
    dev.mouse_motion[port][0] = clamp(dev.mouse_motion[port][0] + dx);
    dev.mouse_motion[port][1] = clamp(dev.mouse_motion[port][1] + dy);
}

void sio_set_mouse_buttons(int port, int left, int right) {
    SioState& dev = state();
    if (!valid(port) || dev.pad_device_kind[port] != SIO_DEV_MOUSE) return;
    dev.mouse_buttons[port] = static_cast<uint8_t>((left ? 1 : 0) | (right ? 2 : 0));
}

void sio_mouse_clear_motion(int port) {
    SioState& dev = state();
    if (!valid(port)) return;
    dev.mouse_motion[port][0] = dev.mouse_motion[port][1] = 0;
}

void sio_set_negcon_state(int port, uint16_t buttons, uint8_t twist, uint8_t i, uint8_t ii, uint8_t l) {
    SioState& dev = state();
    if (!valid(port) || dev.pad_device_kind[port] != SIO_DEV_NEGCON) return;
    // Forces the bits that are not used to 1, meaning released. Only bits 3 to 7 and 11 to 13 can
    // report a press.
    buttons |= 0xC707;
    const uint8_t d[6] = {static_cast<uint8_t>(buttons), static_cast<uint8_t>(buttons >> 8), twist, i, ii, l};
    memcpy(dev.negcon_data[port], d, 6);
}

void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y) {
    SioState& dev = state();
    if (!valid(port) || dev.pad_device_kind[port] != SIO_DEV_GUNCON) return;
    // Only bits 3, 13 and 14 can report a press; the others are forced to released.
    buttons |= 0x9FF7;
    const uint8_t d[6] = {static_cast<uint8_t>(buttons), static_cast<uint8_t>(buttons >> 8),
                          static_cast<uint8_t>(x),       static_cast<uint8_t>(x >> 8),
                          static_cast<uint8_t>(y),       static_cast<uint8_t>(y >> 8)};
    memcpy(dev.guncon_data[port], d, 6);
}

void sio_set_legacy_cfg(int on) {
    SioState& dev = state();
    dev.g_pad_legacy_cfg = on ? 1 : 0;
    // Legacy handling does not process the 0x43 parameter, so a pad still in configuration mode
    // would have no command to leave it.
    dev.pads[0].in_config = dev.pads[1].in_config = false;
}

int sio_get_legacy_cfg() { return state().g_pad_legacy_cfg; }

// Brings both ports to one fixed state: ordinary digital pads, connected, nothing pressed and no
// exchange under way.
void sio_netplay_canonicalize_session_pads() {
    SioState& dev = state();
    dev.pads_swapped = 0;
    dev.pad_state = 0;
    memset(dev.pad_response, 0, sizeof dev.pad_response);
    dev.pad_response_len = dev.pad_response_idx = 0;
    dev.pad_current_cmd = 0;
    dev.selected_slot = 0;
    dev.pad_active_logical = 0;
    // Drops only an active pad exchange; a card exchange, device 2, is left running.
    if (dev.active_device == 1) dev.active_device = 0;
    for (int i = 0; i < 2; ++i) {
        if (dev.pad_device_kind[i] != SIO_DEV_PAD) {
            dev.pad_device_kind[i] = SIO_DEV_PAD;
            reset_port_data(i);
        }
        SioPadSlot& s = dev.pads[i];
        dev.pad_connected |= static_cast<uint8_t>(1u << i);
        pad_commit_type(i, SIO_PAD_DIGITAL);
        s.type_req = -1;
        memset(s.stick, 0x80, 4);
        s.buttons = 0xFFFF;
        // pad_commit_type may have built the pressed mask from the old buttons, so it is cleared
        // again to match the released state.
        s.history.pressed = 0;
        s.supports_config = true;
        memset(s.rumble_map, 0xFF, 6);
        s.in_config = false;
        s.mode_locked = false;
        s.analog_device = SIO_PAD_ANALOG;
        s.rumble_small = s.rumble_large = 0;
    }
}
