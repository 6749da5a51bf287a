// The FreeType entry points the emoji renderer calls. FreeType (with libpng and Brotli under it) is
// opened when the first emoji is drawn, not at start: a start that shows no launcher or menu text
// pays nothing for it. Included only by the renderer's own file.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#define DRAVIK_FREETYPE_ENTRY_POINTS(X) \
    X(FT_Done_Face)                     \
    X(FT_Done_FreeType)                 \
    X(FT_Get_Char_Index)                \
    X(FT_Init_FreeType)                 \
    X(FT_Load_Glyph)                    \
    X(FT_Load_Sfnt_Table)               \
    X(FT_New_Face)                      \
    X(FT_Render_Glyph)                  \
    X(FT_Select_Size)                   \
    X(FT_Set_Pixel_Sizes)

// Each member has the library function's own name and type.
struct DravikFreetypeCalls {
#define DRAVIK_FREETYPE_MEMBER(name) decltype(&::name) name;
    DRAVIK_FREETYPE_ENTRY_POINTS(DRAVIK_FREETYPE_MEMBER)
#undef DRAVIK_FREETYPE_MEMBER
};

// The entry points, FreeType opened on the first call; null (and said once on stderr) when it
// cannot be loaded.
const DravikFreetypeCalls* dravik_freetype_calls();
