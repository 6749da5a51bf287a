/*
 * Keeps the model's memory card slots and card tabs, a few media settings and the saved password.
 * A new card path first drops what was known about the slot, then goes to the host's inspect
 * callback, whose cached result the block query reads back. A password is written to a fixed
 * record inside a save file or, without a save path, to a one-line text file. Each write is
 * followed by a reload, so the text shown comes from the file and not from what was typed. The
 * public functions accept a null model.
 */
#include "launcher/launcher_model_cards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_memcard_blank.h"
#include "launcher/launcher_memcard_target.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace {

// Record layout: bytes 0..7 hold the magic with its closing zero, byte 8 is 1, bytes 9..20 hold
// twelve digits as values 1..8, and byte 21 is the check byte.
constexpr size_t kRecordSize = 22;
constexpr char kMagic[8] = {'T', 'R', 'Q', 'P', 'A', 'S', 'S', '\0'};

bool card_slot(int slot) { return slot == 0 || slot == 1; }

// Without a callback, without a path or when the callback fails, the slot's earlier findings stay.
// A caller that changes the path must therefore clear them first.
void inspect_card(LauncherModel* m, int slot) {
    const char* path = m->settings.memcard_path[slot];
    if (!m->memcard_inspect || !path[0]) return;
    DravikLauncherCMemcard record{};
    if (!m->memcard_inspect(path, &record)) return;
    // Bit i stands for block i, so a card with blocks 0 and 2 in use gives 0x05.
    uint16_t mask = 0;
    for (int i = 0; i < 15; ++i)
        if (record.used[i]) mask |= uint16_t(1u << i);
    m->card_used_mask[slot] = mask;
    m->card_inspected[slot] = true;
    m->card_present[slot] = record.valid != 0;
}

// Multiplies by 33, then XORs in the next digit, and keeps the low byte. For digits 1 and 1 the
// start is 0x9B, then 155 * 33 = 0x13FB, and the XOR gives 0x13FA. Reading and writing share this
// function; changing it would make existing records fail the check on reload.
uint8_t check_byte(const uint8_t digits[12]) {
    uint32_t h = digits[0] ^ 0x9Au;
    for (int i = 1; i < 12; ++i) h = h * 33u ^ digits[i];
    return uint8_t(h);
}

}  // namespace

void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path) {
    if (!model || !card_slot(slot)) return;
    std::snprintf(model->settings.memcard_path[slot], sizeof model->settings.memcard_path[slot], "%s",
                  path ? path : "");
    // Cleared before the inspection, or a card that cannot be inspected would show the previous
    // card's blocks.
    model->card_fresh[slot] = model->card_inspected[slot] = model->card_present[slot] = false;
    inspect_card(model, slot);
}

void launcher_model_inspect_memcards(LauncherModel* model) {
    if (!model) return;
    for (int slot = 0; slot < 2; ++slot) inspect_card(model, slot);
}

void launcher_model_new_memcard(LauncherModel* model, int slot, const char* path) {
    if (!model || !card_slot(slot) || !path || !path[0]) return;
    // Whatever picked the name, a file that is not a memory card is never formatted over.
    if (!launcher_memcard_new_refusal(path).empty()) return;
    // A failed format leaves the slot on the card it had.
    if (dravikui_memcard_format_file(path) != 0) return;
    launcher_model_set_memcard_path(model, slot, path);
    // Set last, because launcher_model_set_memcard_path clears the flag.
    model->card_fresh[slot] = true;
}

void launcher_model_toggle_memcard(LauncherModel* model, int slot) {
    if (model && card_slot(slot)) model->settings.memcard_enabled[slot] = model->settings.memcard_enabled[slot] ? 0 : 1;
}

int launcher_model_memcard_slot_count(const LauncherModel* model, int n) {
    if (!model || model->memcard_slots <= 0) return n;
    return std::min(n, int(model->memcard_slots));
}

// The result is a bit mask of used blocks, not a count. An inspected mask wins over the fresh
// flag, and a card known to be fresh or not yet inspected by an available callback reads as empty.
int launcher_model_memcard_blocks_used(const LauncherModel* model, int slot) {
    if (!model || !card_slot(slot)) return 0;
    if (model->card_inspected[slot]) return model->card_used_mask[slot];
    if (model->card_fresh[slot] || model->memcard_inspect) return 0;
    // The PS1 profile has no card reader of its own: the panel shows fixed example masks.
    return slot == 0 ? 0x25 : 0x09;
}

int launcher_model_dashboard_tabbed(const LauncherModel* model) {
    return model && model->profile && model->profile->tabbed ? 1 : 0;
}

int launcher_model_card_tabs(const LauncherModel* model) {
    if (!launcher_model_dashboard_tabbed(model) || model->profile->card_tab_kind != 2) return 0;
    const int count = model->profile->card_tab_count;
    // A profile count other than 1 or 2 is taken as 2.
    return count == 1 || count == 2 ? count : 2;
}

int launcher_model_card_tab(const LauncherModel* model) {
    const int tabs = launcher_model_card_tabs(model);
    // The stored tab may be 1 while the profile has a single tab, so it is clamped on reading as
    // well.
    return tabs > 0 ? std::clamp(model->card_tab, 0, tabs - 1) : 0;
}

void launcher_model_set_card_tab(LauncherModel* model, int tab) {
    if (model) model->card_tab = std::clamp(tab, 0, 1);
}

int launcher_model_virtual_stylus_available(const LauncherModel* model) {
    return model && model->offer_virtual_stylus ? 1 : 0;
}

// The sign carries the state: zero and above is on, negative is off. A setting left at 0 therefore
// counts as enabled.
int launcher_model_virtual_stylus_enabled(const LauncherModel* model) {
    return launcher_model_virtual_stylus_available(model) && model->settings.virtual_stylus >= 0 ? 1 : 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* model) {
    if (!launcher_model_virtual_stylus_available(model)) return;
    model->settings.virtual_stylus = model->settings.virtual_stylus >= 0 ? -1 : 1;
}

void launcher_model_set_audio_device(LauncherModel* model, const char* name) {
    if (model) std::snprintf(model->settings.audio_device, sizeof model->settings.audio_device, "%s", name ? name : "");
}

void launcher_model_toggle_msu1(LauncherModel* model) {
    if (model && model->game && model->game->offer_msu1)
        model->settings.msu1_enabled = model->settings.msu1_enabled ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel* model, const char* path) {
    if (model) std::snprintf(model->settings.msu1_dir, sizeof model->settings.msu1_dir, "%s", path ? path : "");
}

void launcher_model_toggle_hdpack(LauncherModel* model) {
    if (model && model->game && model->game->offer_hd_pack)
        model->settings.hdpack_enabled = model->settings.hdpack_enabled ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path) {
    if (model) std::snprintf(model->settings.hdpack_dir, sizeof model->settings.hdpack_dir, "%s", path ? path : "");
}

const char* launcher_model_audio_device_label(const LauncherModel* model) {
    return model && model->settings.audio_device[0] ? model->settings.audio_device : "(system default)";
}

// The text is emptied first, so every early return shows no password. When a save path is set, the
// text file is not tried, even if the record is missing or invalid.
void launcher_model_password_reload(LauncherModel* model) {
    if (!model) return;
    model->password_text[0] = '\0';
    if (model->password_save_path && model->password_save_path[0]) {
        std::FILE* f = platform::open_input_file(model->password_save_path);
        if (!f) return;
        uint8_t r[kRecordSize];
        const bool placed =
            model->password_record_offset <= 0 || std::fseek(f, model->password_record_offset, SEEK_SET) == 0;
        const size_t got = placed ? std::fread(r, 1, sizeof r, f) : 0;
        std::fclose(f);
        if (got != kRecordSize || std::memcmp(r, kMagic, sizeof kMagic) != 0 || r[8] != 1) return;
        // Digits are stored as plain values, not characters, and are checked before they are
        // printed in groups such as 1234-5678-1234.
        for (int i = 0; i < 12; ++i)
            if (r[9 + i] < 1 || r[9 + i] > 8) return;
        if (check_byte(r + 9) != r[21]) return;
        std::snprintf(model->password_text, sizeof model->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", r[9], r[10],
                      r[11], r[12], r[13], r[14], r[15], r[16], r[17], r[18], r[19], r[20]);
        return;
    }
    if (model->password_text_path && model->password_text_path[0]) {
        std::FILE* f = platform::open_input_file(model->password_text_path);
        if (!f) return;
        char line[128] = {};
        if (std::fgets(line, sizeof line, f)) {
            size_t n = std::strlen(line);
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
            // Copies the terminator too; both buffers hold 128 bytes, so the line fits.
            std::memcpy(model->password_text, line, n + 1);
        }
        std::fclose(f);
    }
}

// With a save path, text that does not hold exactly twelve digits 1..8, with spaces, tabs, line
// ends or dashes between them, is dropped and the file stays untouched. The text file takes any
// text, and null writes an empty line.
void launcher_model_password_commit(LauncherModel* model, const char* text) {
    if (!model) return;
    if (!model->password_save_path || !model->password_save_path[0]) {
        if (!model->password_text_path || !model->password_text_path[0]) return;
        std::string line = text ? text : "";
        line += '\n';
        psx::atomic_write_file(model->password_text_path, line, nullptr);
        launcher_model_password_reload(model);
        return;
    }
    if (!text || !text[0]) return;
    uint8_t digits[12];
    int count = 0;
    for (const char* c = text; *c; ++c) {
        if (*c >= '1' && *c <= '8') {
            // A thirteenth digit rejects the whole text before it could be written past the array.
            if (count == 12) return;
            digits[count++] = uint8_t(*c - '0');
        } else if (!std::strchr("\t\n\r -", *c)) {
            return;
        }
    }
    if (count != 12) return;
    size_t required = model->password_min_size > 0 ? size_t(model->password_min_size) : 2048;
    const size_t offset = model->password_record_offset > 0 ? size_t(model->password_record_offset) : 0;
    // The file must reach the record's last byte at offset + 21. With offset 2030 and a size of
    // 2048 that byte is 2051, so the size becomes 2052.
    if (offset + 21 >= required) required = offset + 22;

    // The save is rewritten whole through a temporary file, so a failed write leaves the old one.
    std::string bytes, error;
    // When the file passes the refusal check but cannot be read within 64 MiB, the commit stops,
    // since writing on would replace its contents with zeros.
    if (platform::input_file_refusal(model->password_save_path).empty() &&
        !platform::read_input_file(model->password_save_path, size_t(64) << 20, bytes, error))
        return;
    // The save is only ever lengthened, with zeros; a longer one keeps its size and everything
    // outside the 22 record bytes.
    if (bytes.size() < required) bytes.resize(required, '\0');
    uint8_t record[kRecordSize];
    std::memcpy(record, kMagic, sizeof kMagic);
    record[8] = 1;
    std::memcpy(record + 9, digits, 12);
    record[21] = check_byte(digits);
    bytes.replace(offset, kRecordSize, reinterpret_cast<const char*>(record), kRecordSize);
    psx::atomic_write_file(model->password_save_path, bytes, nullptr);
    // The write's result is not examined here; reading the file back shows which password is
    // really stored.
    launcher_model_password_reload(model);
}
