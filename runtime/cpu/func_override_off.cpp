// No mod or plugin registers function overrides in this build: the table is always empty.
#include "psx/func_override.h"

int func_override_count() { return 0; }

int func_override_get_ex(int, char* name, size_t size, uint32_t*, uint64_t*, uint64_t*, uint32_t*, int32_t*) {
    if (name && size) name[0] = '\0';
    return 0;
}
