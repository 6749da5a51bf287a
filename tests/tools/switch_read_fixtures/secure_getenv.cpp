/*
 * Returns PSX_MODEL's value, or null when unset or under secure execution.
 */
#include <cstdlib>

const char* model() { return secure_getenv("PSX_MODEL"); }
