// No mod layer in this build: no port has a mod controller source or a pad transform.
#include "mods/controller_sources.h"

int mod_pad_transform_initial_type(int) { return -1; }
bool mod_controller_source_present(int) { return false; }
