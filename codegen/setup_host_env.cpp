/*
 * Reads environment variables so that an unset and an empty one look alike.
 */
#include "codegen/setup_host_env.h"

#include <cstdlib>

const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

bool env_flag_on(const char* name) {
    const char* v = env_text(name);
    return v && v[0] != '0';
}
