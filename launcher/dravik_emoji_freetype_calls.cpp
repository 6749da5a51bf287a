// Opens FreeType for the emoji renderer on first use.
#include "launcher/dravik_emoji_freetype_calls.h"

#include <iterator>

#include "platform/dynlib.h"

// Both statics are set up once, so a failed load is not repeated and later calls get the same
// answer. The table is declared first because the entries point at its members.
const DravikFreetypeCalls* dravik_freetype_calls() {
    static DravikFreetypeCalls calls;
    static const bool loaded = [] {
        const platform::LibraryEntry entries[] = {
#define DRAVIK_FREETYPE_ENTRY(name) {#name, reinterpret_cast<void**>(&calls.name)},
            DRAVIK_FREETYPE_ENTRY_POINTS(DRAVIK_FREETYPE_ENTRY)
#undef DRAVIK_FREETYPE_ENTRY
        };
        return platform::open_system_library(KESTRIVEL_FREETYPE_LIBRARY, "drawing emoji", entries, std::size(entries));
    }();
    return loaded ? &calls : nullptr;
}
