// Colour emoji in launcher text: every emoji sequence becomes one private-use code point whose
// glyph is a colour picture in the font atlas. Dear ImGui 1.86 keeps 16-bit characters (its text
// fields turn 4-byte UTF-8 into U+FFFD), so the sprites use U+E000 + index. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct ImGuiInputTextCallbackData;

constexpr uint32_t kEmojiFirstCodepoint = 0xE000;
constexpr int kEmojiMaxSprites = 1024;
constexpr uint64_t kEmojiSpriteBudget = 0x7FFFFF;

struct EmojiSprite {
    std::string sequence;  // the emoji's UTF-8 bytes as found in the text
    uint32_t codepoint;    // kEmojiFirstCodepoint + index
    int width, height;
    std::vector<uint8_t> pixels;  // RGBA, rows top first
    bool ready;
    int rect_id;  // the font atlas's custom rectangle of the last build; -1 none
};

// The sprites met since the program started; only appended, so a code point keeps its meaning.
struct EmojiSpriteStore {
    std::vector<EmojiSprite> sprites;
    std::unordered_map<std::string, int> lookup;
    int px = 0;  // 0 until the first font-atlas build
    uint64_t bytes = 0;
    bool atlas_dirty = false;
};

EmojiSpriteStore& emoji_sprite_store();

// The display form of text into out (at most out_size - 1 bytes and a terminator; out_size >= 1).
// May register new sprites.
void emoji_display(const char* text, char* out, size_t out_size);
// The plain UTF-8 form of display text; out holds 1024 bytes.
void emoji_restore(const char* text, char* out);
// A Dear ImGui text-input callback for fields given ImGuiInputTextFlags_CallbackEdit: keeps the
// buffer in display form with the cursor after what was typed. Returns 0.
int emoji_input_callback(ImGuiInputTextCallbackData* data);
