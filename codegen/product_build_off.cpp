// No product build exists: the start always goes on here.
#include "codegen/product_build.h"

int psx_game_codegen_forward_if_built(int, char**) { return -1; }
