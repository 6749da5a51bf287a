// Reads back the on-screen display's message from a picture of the window: the dark box in the top
// left corner, its characters drawn in the display's 8x8 font at twice its size, times the window's
// scale. A test checks what the player sees, not only what the program says it pushed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// The character drawn in the display's font at twice its size, s pixels to a font pixel, in the cell
// whose top left is (x0, y0); 0 when none matches. ink tells whether a pixel is the text's.
char osd_glyph_at(const std::function<bool(int, int)>& ink, int x0, int y0, int s);

// The message lines shown in the PNG file, trailing spaces dropped and an unknown character read as
// '#'; empty when the picture cannot be read or holds no message box.
std::vector<std::string> osd_lines_in_picture(const std::filesystem::path& png);

// The lines joined by single spaces, as the message was pushed before it was wrapped.
std::string osd_text_in_picture(const std::filesystem::path& png);

}  // namespace testsupport
