// Files named by the player (discs, cue sheets, settings, configuration): only regular files
// are read, so a FIFO, a device or a socket in their place cannot hang or flood the program.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

// Empty when path names a regular file (links followed); else why it cannot be read as one:
// "does not exist", "Is a directory", "is a FIFO, not a regular file", "is a character device,
// not a regular file", "is a block device, not a regular file", "is a socket, not a regular
// file", or the system's text for a failed look-up.
std::string input_file_refusal(const std::string& path);

// Reads a regular file into out without ever blocking on its opening. At most limit bytes are
// read: with more given, a longer file yields its first limit bytes and *more = true; without
// it, a longer file is an error. On failure error is "<path>: <reason>" and out is empty.
bool read_input_file(const std::string& path, size_t limit, std::string& out, std::string& error, bool* more = nullptr);

// Opens a regular file for reading as a stream ("rb") without ever blocking on its opening; null
// when it cannot be opened or is not a regular file, with error "<path>: <reason>" when given.
// Every reader of a file from outside the program that streams it opens it here.
std::FILE* open_input_file(const std::string& path, std::string* error = nullptr);

}  // namespace platform
