// Reads back the on-screen display's message from a picture of the window: the dark box in the top
// left corner, its characters drawn in the display's 8x8 font at twice its size, times the window's
// scale. A test checks what the player sees, not only what the program says it pushed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The message lines shown in the PNG file, trailing spaces dropped and an unknown character read as
// '#'; empty when the picture cannot be read or holds no message box.
std::vector<std::string> osd_lines_in_picture(const std::filesystem::path& png);

// The lines joined by single spaces, as the message was pushed before it was wrapped.
std::string osd_text_in_picture(const std::filesystem::path& png);

}  // namespace testsupport
