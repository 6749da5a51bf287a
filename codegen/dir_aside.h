// Folders set aside while an install replaces them: ".old-<pid>-<name>" beside the folder, or
// ".old-<pid>.<n>-<name>" (n from 1 to 99) when that name is taken.
#pragma once

#include <cstdint>

// Why the last set_dir_aside failed: 32 when the folder is busy (EBUSY, ETXTBSY), 5 when access
// was refused (EACCES, EPERM), else the errno value.
extern uint32_t g_tc_aside_error;

// Moves the folder aside; out is its new path. 1 when moved.
int set_dir_aside(const char* folder, char (&out)[1500]);

enum AsideFate { kAsideLeave = 0, kAsidePutBack = 1, kAsideStale = 2 };
// The fate of a set-aside entry of folder: left alone while its owner, another process, still
// runs (or cannot be asked); otherwise to be put back when its former name is free in folder,
// stale when that name exists. out is the former path. kAsideLeave for any other name.
int aside_entry_fate(const char* folder, const char* entry, char (&out)[1800]);

// The user's sentence for a failed set-aside of the installed pack folder.
void aside_failure_message(uint32_t code, char* out, unsigned long size);
