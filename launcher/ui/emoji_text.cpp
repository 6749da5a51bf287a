/*
 * Converts launcher text between its plain UTF-8 form and a display form in which an emoji
 * sequence is one private-use code point. emoji_display finds the sequences and replaces each with
 * the code point of a sprite, rendering and registering the sprite when it is first met.
 * emoji_restore goes back by using the code point as an index into the same shared store, so it
 * can only undo what this run has registered. The input callback chains the two to convert a field
 * while it is edited.
 */
#include "launcher/ui/emoji_text.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/dravik_emoji.h"

// Built on the first call, so it does not depend on the order in which other globals are set up.
EmojiSpriteStore& emoji_sprite_store() {
    static EmojiSpriteStore store;
    return store;
}

namespace {

// The code point a sequence is drawn as, 0 to keep the sequence.
uint32_t replacement_for(const std::string& sequence) {
    EmojiSpriteStore& st = emoji_sprite_store();
    // Until a pixel size is set nothing is registered, so the same sequence can still get its
    // sprite on a later call.
    if (st.px <= 0) return 0;
    const auto it = st.lookup.find(sequence);
    // A sequence that failed to render is found here as well and gives 0 again, so it is not
    // rendered a second time.
    if (it != st.lookup.end()) {
        const EmojiSprite& s = st.sprites[static_cast<size_t>(it->second)];
        return s.ready ? s.codepoint : 0;
    }
    // The byte total is tested before the new picture is added, so the last sprite may carry it
    // past the budget. With 1024 sprites at most, the code points end at U+E3FF.
    if (st.sprites.size() >= static_cast<size_t>(kEmojiMaxSprites) || st.bytes > kEmojiSpriteBudget) return 0;
    const int index = static_cast<int>(st.sprites.size());
    // The sprite is appended before rendering and stays when that fails, so index and code point
    // always match: the sixth sprite has index 5 and U+E005.
    st.sprites.push_back(EmojiSprite{sequence, kEmojiFirstCodepoint + static_cast<uint32_t>(index), 0, 0, {}, false, -1});
    EmojiSprite& s = st.sprites.back();
    DravikEmojiImage img{};
    if (dravik_emoji_render(sequence.data(), sequence.size(), st.px, &img)) {
        const size_t n = static_cast<size_t>(img.width) * img.height * 4;
        s.width = img.width;
        s.height = img.height;
        s.pixels.assign(img.pixels, img.pixels + n);
        s.ready = true;
        dravik_emoji_free(&img);
        st.atlas_dirty = true;
        st.bytes += n;
    }
    st.lookup.emplace(sequence, index);
    return s.ready ? s.codepoint : 0;
}

// Writes no terminator and needs room for four bytes. The sprites' code points take the three-byte
// branch: U+E005 becomes EE 80 85.
size_t encode_utf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

}  // namespace

void emoji_display(const char* text, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    const size_t cap = out_size - 1;
    size_t written = 0;
    const size_t len = text ? std::strlen(text) : 0;
    // Copies as many bytes as still fit, and cap keeps one byte back for the terminator.
    auto copy = [&](const char* from, size_t n) {
        const size_t take = std::min(n, cap - written);
        std::memcpy(out + written, from, take);
        written += take;
    };
    size_t pos = 0;
    while (pos < len) {
        size_t start = 0, seq_len = 0;
        // When the scan finds nothing more, the rest of the text is plain and is copied in one go.
        if (!dravik_emoji_scan(text, len, pos, &start, &seq_len)) {
            copy(text + pos, len - pos);
            break;
        }
        copy(text + pos, start - pos);
        if (start >= len) break;
        const std::string sequence(text + start, seq_len);
        if (const uint32_t cp = replacement_for(sequence)) {
            char glyph[4];
            const size_t n = encode_utf8(cp, glyph);
            // A glyph goes in whole or not at all, since part of one would be broken UTF-8. With
            // out_size 8 and 4 bytes written its 3 bytes fit; with 5 written, 8 >= 8 ends the
            // text.
            if (written + n >= out_size) break;
            std::memcpy(out + written, glyph, n);
            written += n;
        } else {
            copy(sequence.data(), sequence.size());
        }
        pos = start + seq_len;
        if (written + 1 >= out_size) break;
    }
    out[written] = '\0';
}

void emoji_restore(const char* text, char* out) {
    if (!out) return;
    constexpr size_t kCap = 1023;
    size_t written = 0;
    const EmojiSpriteStore& st = emoji_sprite_store();
    const size_t len = text ? std::strlen(text) : 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    auto put = [&](const void* bytes, size_t n) {
        // A character or sequence that does not fit whole ends the text. This can happen even for
        // short input, as a restored sequence may be longer than the three bytes it replaces.
        if (written + n > kCap) return false;
        std::memcpy(out + written, bytes, n);
        written += n;
        return true;
    };
    while (i < len && written < kCap) {
        const unsigned char b = s[i];
        size_t n = 1;
        if ((b & 0xE0) == 0xC0 && len - i >= 2) n = 2;
        else if ((b & 0xF0) == 0xE0 && len - i >= 3) n = 3;
        else if ((b & 0xF8) == 0xF0 && len - i >= 4) n = 4;
        // Sprite code points are three bytes long in UTF-8, so other lengths are copied as they
        // are. EE 80 82 decodes to U+E002 and gives the sequence of sprite 2; a private-use
        // character beyond the registered sprites stays unchanged.
        if (n == 3) {
            const uint32_t cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            if (cp >= kEmojiFirstCodepoint && cp < kEmojiFirstCodepoint + st.sprites.size()) {
                const std::string& seq = st.sprites[cp - kEmojiFirstCodepoint].sequence;
                if (!put(seq.data(), seq.size())) break;
                i += 3;
                continue;
            }
        }
        if (!put(s + i, n)) break;
        i += n;
    }
    out[written] = '\0';
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
    if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    char plain[1024], display[1024];
    // Restoring first brings old sprites and newly entered emoji to the same plain form, so one
    // conversion handles both. If the result equals the buffer, the field is left alone.
    emoji_restore(data->Buf ? data->Buf : "", plain);
    emoji_display(plain, display, sizeof display);
    const char* buf = data->Buf ? data->Buf : "";
    if (std::strcmp(display, buf) == 0) return 0;
    // BufSize counts the terminator, so a text of equal length would not fit; the buffer then
    // stays as it is.
    if (static_cast<int>(std::strlen(display)) >= data->BufSize) return 0;
    const int text_len = data->BufTextLen;
    // The new cursor is the length of the converted text before the old one. For one letter and a
    // six-byte emoji with the cursor at 7, that is 1 + 3 = 4. The prefix is copied now because
    // DeleteChars changes the buffer in place.
    const int k = std::min(std::clamp(data->CursorPos, 0, text_len), 1023);
    char prefix[1024], prefix_plain[1024], prefix_display[1024];
    std::memcpy(prefix, buf, static_cast<size_t>(k));
    prefix[k] = '\0';
    emoji_restore(prefix, prefix_plain);
    emoji_display(prefix_plain, prefix_display, sizeof prefix_display);
    const int caret = static_cast<int>(std::strlen(prefix_display));
    data->DeleteChars(0, text_len);
    data->InsertChars(0, display);
    // Set last, because InsertChars moves the cursor itself.
    data->CursorPos = data->SelectionStart = data->SelectionEnd = caret;
    return 0;
}
