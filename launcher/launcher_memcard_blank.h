// A freshly formatted 128 KiB PS1 memory-card image.
#pragma once

// Writes the blank card to path (created or truncated, owner read and write): 0 written, -1 failed.
int dravikui_memcard_format_file(const char* path);
