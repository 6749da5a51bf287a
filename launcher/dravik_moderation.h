// The players this player chose to ignore (chat hidden) or block (hidden everywhere, and kept out
// of matchmaking), per lobby account id, kept in "moderation.ini". The name stored with an id is
// only a label for people reading the file; nothing matches on it. UI thread only.
#pragma once

#include <cstddef>

// Clears the list, remembers "<folder>/moderation.ini" ("." for a null or empty folder) and reads
// it when it exists.
void dravik_moderation_load(const char* folder);
// Rewrites the whole file; -1 when no path is known or it cannot be written, else 0.
int dravik_moderation_save();
// 0 none, 1 ignored, 2 blocked (0 for a null or empty id).
int dravik_moderation_level(const char* account);
int dravik_moderation_is_ignored(const char* account);
int dravik_moderation_is_blocked(const char* account);
// Level 0 removes the entry (the last one moves into its place); another level updates or
// appends (at most 512 entries). Saves after every change.
void dravik_moderation_set(const char* account, const char* label, int level);
int dravik_moderation_count();
// 1 with the entry's id, label (cut to the buffers) and level; 0 for an index out of range.
int dravik_moderation_get(int index, char* account, size_t account_size, char* label, size_t label_size,
                          int* level);
// The blocked ids joined by ";"; returns the whole joined length. Whole ids are copied while each
// fits with its separator and the terminator.
size_t dravik_moderation_blocked_list(char* buffer, size_t size);
