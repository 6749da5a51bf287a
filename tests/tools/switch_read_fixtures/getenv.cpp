/*
 * Reports whether PSX_TRACE is set; even an empty value counts.
 */
#include <cstdlib>
bool trace() { return std::getenv("PSX_TRACE") != nullptr; }
