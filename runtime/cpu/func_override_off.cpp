// The function-override table is not built yet: it holds no entry, so it is always full for the
// packages that ask to arm one.
#include "psx/func_override.h"

int func_override_count() { return 0; }

int func_override_get_ex(int, char* name, size_t size, uint32_t*, uint64_t*, uint64_t*, uint32_t*, int32_t*) {
    if (name && size) name[0] = '\0';
    return 0;
}

int func_override_add_package_scoped(const char*, uint32_t address, FuncOverrideFn override_fn,
                                     const uint32_t* guard_words, uint32_t guard_count, int32_t cycle_charge,
                                     FuncOverrideWrapper wrapper, const void* context) {
    if (!context || !wrapper || guard_count > 4 || !override_fn || (guard_count && !guard_words) ||
        cycle_charge < -1 || !(address & 0x1FFFFFFFu))
        return 2;
    return 1;
}
void func_override_reset_package_armed() {}
void func_override_install() {}
int func_override_active() { return 0; }
