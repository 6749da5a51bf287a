// Only the words: getenv("PSX_X") in a comment, and in texts.
/* secure_getenv(name) and environ in a block comment */
#include "psx/switches.h"
const char* hint = "set PSX_FORCE_INTERP=1, read by getenv(\"PSX_FORCE_INTERP\")";
const char quote = '"';
int environment_count = 0;
bool force() { return psx_switches().core.force_interp; }
