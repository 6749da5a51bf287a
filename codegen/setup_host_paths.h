// Path helpers of the setup host. A slash and a backslash both separate; joins write "/".
#pragma once

#include <cstddef>

// folder + "/" + name ("/" left out when folder is empty or already ends in a separator).
// 1 when the result fits size bytes; otherwise out is emptied and the answer is 0.
int join_path(char* out, size_t size, const char* folder, const char* name);
template <size_t N>
int join_path(char (&out)[N], const char* folder, const char* name) {
    return join_path(out, N, folder, name);
}

// The folder part of path: trailing separators are ignored, then the last component and the
// separators before it are removed. "." when no folder part remains, "/" for a path directly
// under the root. 0 when the result does not fit.
int dirname_copy(char* out, size_t size, const char* path);

// The full path of the first existing file among: name as given; for a relative name, the
// project root joined with it, then the product executable's folder joined with it.
int absolutize_existing_file(char (&out)[1100], const char* name);

// Creates every folder along the path ('/' separates; a backslash belongs to a name), then the
// folder itself. 1 when the folder exists at the
// end; 0 when it does not (or is a file), and for a path of 1,400 characters or more.
int mkdir_p(const char* folder);

// 1 when path lies in folder or is folder itself (both made full, trailing separators ignored).
int path_is_under_dir(const char* path, const char* folder);
// 1 when both name the same full path.
int host_paths_same_file(const char* a, const char* b);
// 1 when a PATH entry (len bytes, not terminated) names folder: trailing separators ignored on
// both, a slash equal to a backslash. Letter case counts: Linux folders differ by case.
int path_entry_is(const char* entry, size_t len, const char* folder);

// The path names a directory (through links) / a regular file (through links) / is a link.
bool is_dir(const char* path);
bool is_file(const char* path);
bool is_link(const char* path);
// Something, even a link that points nowhere, is at the path.
bool path_exists_any(const char* path);

// Removes a link itself, never what it points at; nothing for anything that is not a link.
void remove_pointer_only(const char* path);
// Removes a folder and everything in it (a link is removed as a link).
void rmtree_path(const char* folder);
// Renames from to to; across file systems copies (links kept as links) and removes the
// source. On failure errno tells why and nothing is left at to.
bool move_path(const char* from, const char* to);
// Copies a folder's content into to (created when missing), links kept as links.
bool copy_tree(const char* from, const char* to);
