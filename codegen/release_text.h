// Readers of the small texts a toolchain pack and its releases come with. They take outside
// input (a pack's files, a server's answers) and never read past len.
#pragma once

#include <cstddef>

// The string value of the "version" key of a pack's version file. 1 when it is not empty.
int pack_version_from_text(const char* text, size_t len, char* out, size_t size);

// The release version of a releases-API answer (its "tag_name"), or of the address the latest
// release's page redirected to (the text after "/releases/tag/"). 1 when it is not empty.
int release_version_from_text(const char* text, size_t len, char* out, size_t size);

// The SHA-256 a releases-API answer publishes for the asset called name (its "digest"
// "sha256:<64 hex digits>"), as 64 lowercase hex digits. 0 when the answer is not a JSON
// object, names no such asset, or the asset has no SHA-256 digest.
int release_asset_sha256(const char* text, size_t len, const char* name, char (&out)[65]);
