// No mod owns host state in this build: the session start has nothing to set up and goes on.
#include "host/mod_session_state.h"

bool begin_session_mod_state(bool) { return true; }
