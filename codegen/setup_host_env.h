// Environment variables as the setup host reads them.
#pragma once

// The variable's value, or null when it is unset or empty.
const char* env_text(const char* name);
// A flag is on when it is set, not empty and does not begin with '0'.
bool env_flag_on(const char* name);
