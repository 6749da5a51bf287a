// The product build: a program whose game code was compiled ahead hands the start over to it.
#pragma once

// The exit code of the product build when it took the start over, or -1 when the start goes on here.
int psx_game_codegen_forward_if_built(int argc, char** argv);
