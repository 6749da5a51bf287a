// Small text files of the setup host: one-line files, the path files beside the product, the
// console lines it writes and the helper script's variable lines.
#pragma once

#include <cstddef>
#include <cstdio>

// "kestrivel-codegen: <text>" and a line feed on stderr.
void codegen_note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The first line of a text file without its trailing tabs, line feeds, carriage returns and
// blanks, cut to fit size bytes. 1 when something remains.
int read_line_file(const char* path, char* out, size_t size);
// The same for a line of at most 255 bytes.
int read_first_line(const char* path, char (&out)[256]);

// Writes text and a line feed into the file at path; an empty text removes the file. True when
// the file holds the text (or is gone) afterwards; a failure is reported with the file's name.
bool write_path_file(const char* path, const char* text);
// Writes text and a line feed into the file called name in the executable's folder (the path
// files bios.cfg and disc.cfg: one path per line, in disc order); an empty text removes the
// file. True when the file holds the text (or is gone) afterwards; a failure is reported with
// the file's name; without the executable's folder nothing is written.
bool write_sidecar_near_exe(const char* exe_path, const char* name, const char* text);

// One variable line of the helper shell script: export NAME='value' (quotes in the value kept
// literal), with a line feed.
void bat_write_set(FILE* file, const char* name, const char* value);
